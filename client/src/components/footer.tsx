import { LIBRARY_NAME, LIBRARY_URL } from '../constants';

export function Footer() {
  return (
    <footer class="footer">
      Fast and easy to explore data with{' '}
      <a href={LIBRARY_URL} target="_blank" rel="noopener noreferrer">
        {LIBRARY_NAME}
      </a>
      , an in-memory analytics engine in the browser with integrated UI
    </footer>
  );
}
