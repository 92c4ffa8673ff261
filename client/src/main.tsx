import { render } from 'preact';
import './styles/fonts.css';
import './styles/app.css';
import { App } from './app';

const root = document.getElementById('app');
if (!root) throw new Error('index.html has no #app element');
render(<App />, root);
