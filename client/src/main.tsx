import { render } from 'preact';
// Before the router: its guard of the back and forward buttons must listen first.
import './lib/unsaved';
import './styles/fonts.css';
import './styles/app.css';
import { App } from './app';

const root = document.getElementById('app');
if (!root) throw new Error('index.html has no #app element');
render(<App />, root);
