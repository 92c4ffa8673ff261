// The shell: waits for the app-init record, then shows the navigation bar, the
// landing view or the signed-in routes, the footer and the notifications.

import { useEffect, useState } from 'preact/hooks';
import { ErrorBoundary, LocationProvider, Route, Router, lazy } from 'preact-iso';
import { Footer } from './components/footer';
import { LoadError } from './components/form';
import { NavBar } from './components/navbar';
import { appData, currentUser, isAdmin, loadAppData, setCurrentUser, signedIn } from './lib/appdata';
import { ensureLibraryStyles, publishLibrary } from './lib/library';
import { NotificationBox } from './lib/notify';
import { Landing } from './pages/landing';
import { SetupPage, isSetupAddress } from './pages/setup';

// Every page module is loaded the first time its route is shown.
const Home = lazy(() => import('./pages/home'));
const UserAdmin = lazy(() => import('./pages/user-admin'));
const Dev = lazy(() => import('./pages/dev'));
const Todo = lazy(() => import('./pages/todo'));
const Teams = lazy(() => import('./pages/teams'));
const Workbooks = lazy(() => import('./pages/workbooks'));

const Placeholder = ({ what }: { what: string }) => <Todo what={what} />;

/** Routes of a signed-in user; admin and development pages only for those who may see them. */
function SignedInRoutes() {
  const user = currentUser.value;
  const admin = isAdmin(user);
  const development = admin && appData.value?.production === false;
  const routes = [
    <Route key="home" path="/" component={Home} />,
    <Route key="workbook" path="/workbook/:sub*" component={Workbooks} />,
    <Route key="team" path="/team/:sub*" component={Teams} />,
  ];
  if (admin) routes.push(<Route key="user" path="/user/:rest*" component={UserAdmin} />);
  if (development) {
    routes.push(<Route key="designer" path="/wbdesigner" component={Placeholder} what="Designer" />);
    routes.push(<Route key="dev" path="/dev" component={Dev} />);
  }
  routes.push(<Route key="default" default component={Placeholder} what="App" />);
  return (
    <ErrorBoundary>
      <Router>{routes}</Router>
    </ErrorBoundary>
  );
}

export function App() {
  const [failure, setFailure] = useState<unknown>(null);

  const start = () => {
    setFailure(null);
    loadAppData().then((app) => {
      publishLibrary(app.ostrelle);
      appData.value = app;
      setCurrentUser(app.user);
    }, setFailure);
  };
  useEffect(start, []);

  // The BI library's style sheets, for signed-in pages only, once the shell is drawn.
  useEffect(() => {
    if (signedIn.value) ensureLibraryStyles();
  }, [signedIn.value]);

  if (failure) {
    return (
      <div class="loading">
        <LoadError error={failure} onRetry={start} />
      </div>
    );
  }
  if (!appData.value) return <div class="loading">Loading Tessarine App ...</div>;

  return (
    <LocationProvider>
      <div class="shell">
        <NavBar />
        <div class="content">{signedIn.value ? <SignedInRoutes /> : isSetupAddress() ? <SetupPage /> : <Landing />}</div>
        <Footer />
      </div>
      <NotificationBox />
    </LocationProvider>
  );
}
