import { useCallback, useEffect, useState } from 'preact/hooks';
import { errorText } from './api';
import { AppDataContext, isSignedIn, loadAppData, publishLibrary, type AppData, type User } from './appdata';
import { Footer } from './components/footer';
import { NavBar, SignedOutNavBar } from './components/navbar';
import { NotificationBox } from './notify';
import { Home } from './pages/home';
import { Landing } from './pages/landing';
import { Todo } from './pages/todo';
import { usePath } from './router';

type InitState = { state: 'loading' } | { state: 'ready'; app: AppData } | { state: 'failed'; error: string };

/** Pages of a signed-in user, by path. */
function SignedInRoutes({ user }: { user: User }) {
  const path = usePath();
  if (path === '/') return <Home user={user} />;
  return <Todo what="App" />;
}

export function App() {
  const [init, setInit] = useState<InitState>({ state: 'loading' });

  const load = useCallback(() => {
    setInit({ state: 'loading' });
    loadAppData().then(
      (app) => {
        publishLibrary(app.ostrelle);
        setInit({ state: 'ready', app });
      },
      (err: unknown) => setInit({ state: 'failed', error: errorText(err) }),
    );
  }, []);

  useEffect(load, [load]);

  if (init.state === 'loading') {
    return <div class="loading">Loading Tessarine App ...</div>;
  }
  if (init.state === 'failed') {
    return (
      <div class="loading">
        <p>Tessarine could not start: {init.error}</p>
        <button type="button" class="button" onClick={load}>
          Try again
        </button>
      </div>
    );
  }

  const { app } = init;
  const user = app.user;
  return (
    <AppDataContext.Provider value={app}>
      <div class="shell">
        {isSignedIn(user) ? <NavBar user={user} /> : <SignedOutNavBar />}
        <div class="content">{isSignedIn(user) ? <SignedInRoutes user={user} /> : <Landing />}</div>
        <Footer />
      </div>
      <NotificationBox />
    </AppDataContext.Provider>
  );
}
