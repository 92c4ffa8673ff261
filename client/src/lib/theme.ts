// The colour theme: the system's light or dark preference, or the person's own choice kept in
// this browser. The page's colours follow the root element's data-theme attribute; the BI
// library's two theme sheets are switched with it.

import { signal } from '@preact/signals';

export type ThemeChoice = 'system' | 'light' | 'dark';
export type Theme = 'light' | 'dark';

export const THEME_CHOICES: { value: ThemeChoice; label: string }[] = [
  { value: 'system', label: 'System theme' },
  { value: 'light', label: 'Light theme' },
  { value: 'dark', label: 'Dark theme' },
];

const STORAGE_KEY = 'tessarine.theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

/** The theme drawn for a choice, given whether the system prefers dark. */
export function resolveTheme(choice: ThemeChoice, systemPrefersDark: boolean): Theme {
  if (choice === 'system') return systemPrefersDark ? 'dark' : 'light';
  return choice;
}

/** A stored choice, or "system" for anything else (nothing stored, an old or foreign value). */
export function parseChoice(stored: string | null | undefined): ThemeChoice {
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

function readChoice(): ThemeChoice {
  try {
    return parseChoice(localStorage.getItem(STORAGE_KEY));
  } catch {
    // Storage refused (a private window's policy): the system's preference stands.
    return 'system';
  }
}

export const themeChoice = signal<ThemeChoice>('system');

// Whether the library's sheets have been switched on by a page that needs them: until then
// they stay off, so that an unreachable library host never holds up a page.
let librarySheetsOn = false;

function systemPrefersDark(): boolean {
  return typeof matchMedia === 'function' && matchMedia(DARK_QUERY).matches;
}

/** The theme drawn now. */
export function currentTheme(): Theme {
  return resolveTheme(themeChoice.value, systemPrefersDark());
}

/** Switches the library's light and dark sheets to match the theme (once they are on). */
export function applyLibraryTheme(): void {
  if (!librarySheetsOn) return;
  const dark = currentTheme() === 'dark';
  const light = document.getElementById('ostrelle-theme-light') as HTMLLinkElement | null;
  const darkSheet = document.getElementById('ostrelle-theme-dark') as HTMLLinkElement | null;
  if (light) light.disabled = dark;
  if (darkSheet) darkSheet.disabled = !dark;
}

/** Called once the library's sheets are switched on: from then on they follow the theme. */
export function libraryThemeSheetsOn(): void {
  librarySheetsOn = true;
  applyLibraryTheme();
}

function apply(): void {
  const theme = currentTheme();
  document.documentElement.setAttribute('data-theme', theme);
  document.documentElement.style.colorScheme = theme;
  applyLibraryTheme();
}

/** Stores the person's choice in this browser and draws it at once. */
export function chooseTheme(choice: ThemeChoice): void {
  themeChoice.value = choice;
  try {
    if (choice === 'system') localStorage.removeItem(STORAGE_KEY);
    else localStorage.setItem(STORAGE_KEY, choice);
  } catch {
    // Not kept past this page: it is still drawn.
  }
  apply();
}

/** Draws the stored choice before the first paint and follows the system's changes. */
export function startTheme(): void {
  themeChoice.value = readChoice();
  apply();
  if (typeof matchMedia === 'function') matchMedia(DARK_QUERY).addEventListener('change', apply);
}
