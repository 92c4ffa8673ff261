// The shell: waits for the app-init record, then shows the navigation bar, the
// landing view or the signed-in routes, the footer and the notifications.

import { useEffect, useLayoutEffect, useState } from 'preact/hooks';
import { ErrorBoundary, LocationProvider, Route, Router } from 'preact-iso';
import { Footer } from './components/footer';
import { lazyPage } from './components/lazy-page';
import { LoadError } from './components/load-error';
import { NavBar } from './components/navbar';
import { NotFound } from './components/page';
import { QuestionHost } from './components/question';
import { appData, currentUser, isAdmin, loadAppData, setCurrentUser, signedIn } from './lib/appdata';
import { ensureLibraryStyles, publishLibrary } from './lib/library';
import { NotificationBox } from './lib/notify';
import { Landing } from './pages/landing';
import { SetupPage, isSetupAddress } from './pages/setup';

// Every page module is loaded the first time its route is shown.
const Home = lazyPage(() => import('./pages/home'));
const UserAdmin = lazyPage(() => import('./pages/user-admin'));
const Dev = lazyPage(() => import('./pages/dev'));
const Teams = lazyPage(() => import('./pages/teams'));
const Activity = lazyPage(() => import('./pages/activity'));
const Workbooks = lazyPage(() => import('./pages/workbooks'));
const Designer = lazyPage(() => import('./pages/workbook-designer'));
const Account = lazyPage(() => import('./pages/account'));

/**
 * The routes of a signed-in user, one router for the whole app: the team and workbook pages
 * route the rest of their paths in routers nested below this one. Admin and development pages
 * exist only for those who may see them; every other address is "not found".
 */
function SignedInRoutes() {
  const user = currentUser.value;
  const admin = isAdmin(user);
  const development = admin && appData.value?.production === false;
  const routes = [
    <Route key="home" path="/" component={Home} />,
    <Route key="workbook" path="/workbook" component={Workbooks} />,
    <Route key="workbooks" path="/workbook/*" component={Workbooks} />,
    <Route key="team" path="/team" component={Teams} />,
    <Route key="teams" path="/team/*" component={Teams} />,
    <Route key="account" path="/account" component={Account} />,
  ];
  if (admin) routes.push(<Route key="user" path="/user" component={UserAdmin} />, <Route key="users" path="/user/*" component={UserAdmin} />);
  if (admin) routes.push(<Route key="activity" path="/activity" component={Activity} />);
  if (development) routes.push(<Route key="designer" path="/wbdesigner" component={Designer} />, <Route key="dev" path="/dev" component={Dev} />);
  routes.push(<Route key="default" default component={NotFound} />);
  // The boundary also brings the router's handling of pages that are still loading (preact-iso
  // installs it with the boundary's module).
  return (
    <ErrorBoundary onError={(err: unknown) => console.error(err)}>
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
  // Before the first paint: the record is usually in already (index.html preloads it), and
  // the page is then drawn once, without a loading frame first.
  useLayoutEffect(start, []);

  // The BI library's style sheets, for signed-in pages only, once the shell is drawn.
  useEffect(() => {
    if (signedIn.value) ensureLibraryStyles();
  }, [signedIn.value]);

  if (failure) {
    return (
      <div class="loading">
        <h1 class="sr-only">Tessarine</h1>
        <LoadError error={failure} onRetry={start} />
      </div>
    );
  }
  if (!appData.value) {
    return (
      <main class="loading">
        <h1 class="sr-only">Tessarine</h1>
        <p role="status">Loading Tessarine App ...</p>
      </main>
    );
  }

  return (
    <LocationProvider>
      <div class="shell">
        <NavBar />
        <div class="content">{signedIn.value ? <SignedInRoutes /> : isSetupAddress() ? <SetupPage /> : <Landing />}</div>
        <Footer />
      </div>
      <NotificationBox />
      <QuestionHost />
    </LocationProvider>
  );
}
