// The three browser engines behind one small interface, so that one journey runs in each:
// Chromium through Playwright (the rest of the suite's way), Firefox ESR over WebDriver BiDi
// (puppeteer-core) and WebKit through WebKitWebDriver (classic WebDriver, MiniBrowser on an X
// server of its own). Elements are named by XPath, which all three take; every lookup waits
// for its element with a deadline.

import { type ChildProcess, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Browser as PwBrowser, BrowserContext, Page as PwPage } from 'playwright-core';
import puppeteer, { type Browser as PpBrowser, type BrowserContext as PpContext, type Page as PpPage } from 'puppeteer-core';
import { ARTIFACTS, DESKTOP, launchBrowser } from './browser';
import { WebDriverSession } from './webdriver';

export type EngineName = 'chromium' | 'firefox' | 'webkit';
export const ENGINES: EngineName[] = ['chromium', 'firefox', 'webkit'];

const FIREFOX = process.env.FIREFOX ?? '/usr/bin/firefox-esr';
const WAIT_MS = 15_000;

export interface CookieSeen {
  name: string;
  secure: boolean;
}

/** One tab of one person, in any engine. */
export interface EnginePage {
  goto(url: string): Promise<void>;
  reload(): Promise<void>;
  url(): Promise<string>;
  /** Waits until the XPath finds a shown element, then clicks it. */
  click(xpath: string): Promise<void>;
  /** Waits for the field and replaces its text with `text`, as an edit the page sees. */
  fill(xpath: string, text: string): Promise<void>;
  /** Waits until the XPath finds a shown element. */
  waitFor(xpath: string): Promise<void>;
  /** Whether the XPath finds a shown element now. */
  shown(xpath: string): Promise<boolean>;
  /** Runs a function body in the page with `args` (JSON values); resolves to its result. */
  evaluate<T>(body: string, ...args: unknown[]): Promise<T>;
  /**
   * Runs `trigger`, which makes the page ask a question in its own dialog, answers it with the
   * dialog's yes or no button and resolves to the question's text.
   */
  answerQuestion(action: 'accept' | 'dismiss', trigger: () => Promise<void>): Promise<string>;
  cookies(): Promise<CookieSeen[]>;
  screenshot(name: string): Promise<void>;
  close(): Promise<void>;
}

export interface Engine {
  name: EngineName;
  version: string;
  /** A new person: a tab with cookies of its own. */
  newPage(): Promise<EnginePage>;
  close(): Promise<void>;
}

export interface EngineOptions {
  /** Take a certificate nobody told the browser of (the desktop product's own authority). */
  acceptInsecureCerts?: boolean;
}

const SCREENSHOTS = join(ARTIFACTS, 'screenshots', 'engines');

const QUESTION = "//dialog[contains(concat(' ', @class, ' '), ' question ') and @open]";

/** The page's own question: waits for its dialog, reads its text, clicks yes (its first button) or no. */
async function answerPageQuestion(page: EnginePage, action: 'accept' | 'dismiss', trigger: () => Promise<void>): Promise<string> {
  await trigger();
  await page.waitFor(QUESTION);
  const text = await page.evaluate<string>("return document.querySelector('dialog.question[open] p').textContent");
  // A click of the element itself: Firefox's driver takes many seconds over a pointer click
  // into the page's top layer.
  await page.evaluate(`document.querySelectorAll('dialog.question[open] .buttons button')[${action === 'accept' ? 0 : 1}].click()`);
  await until('the question answered', async () => !(await page.shown(QUESTION)));
  return text;
}

/** Polls `check` until it is true, or fails after the deadline with `what`. */
export async function until(what: string, check: () => Promise<boolean>, ms = WAIT_MS): Promise<void> {
  const deadline = Date.now() + ms;
  for (;;) {
    let last: unknown;
    try {
      if (await check()) return;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) throw new Error(`not within ${ms / 1000} s: ${what}${last ? ` (${String(last)})` : ''}`);
    await new Promise((wait) => setTimeout(wait, 50));
  }
}

// ---- Chromium, through Playwright ----

class PlaywrightPage implements EnginePage {
  constructor(
    private readonly context: BrowserContext,
    private readonly page: PwPage,
    private readonly engine: string,
  ) {}
  async goto(url: string) {
    await this.page.goto(url);
  }
  async reload() {
    await this.page.reload();
  }
  async url() {
    return this.page.url();
  }
  private first(xpath: string) {
    return this.page.locator(`xpath=${xpath}`).first();
  }
  async click(xpath: string) {
    await this.first(xpath).click({ timeout: WAIT_MS });
  }
  async fill(xpath: string, text: string) {
    const field = this.first(xpath);
    await field.fill('', { timeout: WAIT_MS });
    await field.pressSequentially(text);
  }
  async waitFor(xpath: string) {
    await this.first(xpath).waitFor({ state: 'visible', timeout: WAIT_MS });
  }
  async shown(xpath: string) {
    return this.first(xpath).isVisible();
  }
  evaluate<T>(body: string, ...args: unknown[]): Promise<T> {
    return this.page.evaluate(({ body, args }) => new Function(...args.map((_, i) => `a${i}`), body)(...args), { body, args }) as Promise<T>;
  }
  answerQuestion(action: 'accept' | 'dismiss', trigger: () => Promise<void>) {
    return answerPageQuestion(this, action, trigger);
  }
  async cookies() {
    return (await this.context.cookies()).map((c) => ({ name: c.name, secure: c.secure }));
  }
  async screenshot(name: string) {
    mkdirSync(SCREENSHOTS, { recursive: true });
    await this.page.screenshot({ path: join(SCREENSHOTS, `${name}-${this.engine}.png`), fullPage: true });
  }
  async close() {
    await this.context.close();
  }
}

async function chromium(options: EngineOptions): Promise<Engine> {
  const browser: PwBrowser = await launchBrowser();
  return {
    name: 'chromium',
    version: browser.version(),
    async newPage() {
      const context = await browser.newContext({ viewport: DESKTOP, ignoreHTTPSErrors: options.acceptInsecureCerts ?? false });
      return new PlaywrightPage(context, await context.newPage(), 'chromium');
    },
    close: () => browser.close(),
  };
}

// ---- Firefox ESR, over WebDriver BiDi ----

class PuppeteerPage implements EnginePage {
  constructor(
    private readonly context: PpContext,
    private readonly page: PpPage,
  ) {}
  async goto(url: string) {
    await this.page.goto(url);
  }
  async reload() {
    await this.page.reload();
  }
  // From the page itself: a route change inside the page (history.back) may not reach the
  // driver's own idea of the address.
  url() {
    return this.evaluate<string>('return location.href');
  }
  private async element(xpath: string) {
    let found: Awaited<ReturnType<PpPage['$']>> = null;
    await until(`${xpath} shown`, async () => {
      for (const handle of await this.page.$$(`::-p-xpath(${xpath})`)) {
        if (await handle.isVisible()) {
          found = handle;
          return true;
        }
      }
      return false;
    });
    return found!;
  }
  async click(xpath: string) {
    const element = await this.element(xpath);
    await element.click();
  }
  async fill(xpath: string, text: string) {
    const element = await this.element(xpath);
    // As Playwright's fill does: focused, the whole text set through the native setter, then one
    // input event. (Key by key, a controlled field's re-render between two keys can put back
    // what the key before removed.)
    await element.evaluate((el, value) => {
      const field = el as HTMLInputElement | HTMLTextAreaElement;
      field.focus();
      const proto = field instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
      Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(field, value);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      field.dispatchEvent(new Event('change', { bubbles: true }));
    }, text);
  }
  async waitFor(xpath: string) {
    await this.element(xpath);
  }
  async shown(xpath: string) {
    for (const handle of await this.page.$$(`::-p-xpath(${xpath})`)) if (await handle.isVisible()) return true;
    return false;
  }
  evaluate<T>(body: string, ...args: unknown[]): Promise<T> {
    return this.page.evaluate((body: string, args: unknown[]) => new Function(...args.map((_, i) => `a${i}`), body)(...args), body, args) as Promise<T>;
  }
  answerQuestion(action: 'accept' | 'dismiss', trigger: () => Promise<void>) {
    return answerPageQuestion(this, action, trigger);
  }
  async cookies() {
    return (await this.page.cookies()).map((c) => ({ name: c.name, secure: c.secure }));
  }
  async screenshot(name: string) {
    mkdirSync(SCREENSHOTS, { recursive: true });
    await this.page.screenshot({ path: join(SCREENSHOTS, `${name}-firefox.png`) as `${string}.png`, fullPage: true });
  }
  async close() {
    await this.context.close();
  }
}

async function firefox(options: EngineOptions): Promise<Engine> {
  const browser: PpBrowser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX,
    headless: true,
    acceptInsecureCerts: options.acceptInsecureCerts ?? false,
    defaultViewport: DESKTOP,
    // Nothing beyond the machine: no update checks, no telemetry, no first-run pages.
    extraPrefsFirefox: {
      'app.update.enabled': false,
      'datareporting.policy.dataSubmissionEnabled': false,
      'toolkit.telemetry.enabled': false,
      'network.captive-portal-service.enabled': false,
      'browser.safebrowsing.malware.enabled': false,
      'browser.safebrowsing.phishing.enabled': false,
    },
  });
  return {
    name: 'firefox',
    version: await browser.version(),
    async newPage() {
      const context = await browser.createBrowserContext();
      return new PuppeteerPage(context, await context.newPage());
    },
    close: () => browser.close(),
  };
}

// ---- WebKit, through WebKitWebDriver ----

class WebKitPage implements EnginePage {
  constructor(private readonly session: WebDriverSession) {}
  goto(url: string) {
    return this.session.goto(url);
  }
  reload() {
    return this.session.refresh();
  }
  url() {
    return this.session.url();
  }
  private async element(xpath: string): Promise<string> {
    let found = '';
    await until(`${xpath} shown`, async () => {
      for (const element of await this.session.findAll(xpath)) {
        if (await this.session.displayed(element)) {
          found = element;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  async click(xpath: string) {
    // An element still moving into place (or covered a moment) is clicked again.
    await until(`click on ${xpath}`, async () => {
      await this.session.click(await this.element(xpath));
      return true;
    });
  }
  async fill(xpath: string, text: string) {
    const element = await this.element(xpath);
    await this.session.clear(element);
    await this.session.type(element, text);
  }
  async waitFor(xpath: string) {
    await this.element(xpath);
  }
  async shown(xpath: string) {
    for (const element of await this.session.findAll(xpath)) if (await this.session.displayed(element)) return true;
    return false;
  }
  evaluate<T>(body: string, ...args: unknown[]): Promise<T> {
    return this.session.execute<T>(body.replace(/\ba(\d+)\b/g, 'arguments[$1]'), args);
  }
  answerQuestion(action: 'accept' | 'dismiss', trigger: () => Promise<void>) {
    return answerPageQuestion(this, action, trigger);
  }
  async cookies() {
    return (await this.session.cookies()).map((c) => ({ name: c.name, secure: c.secure ?? false }));
  }
  async screenshot(name: string) {
    mkdirSync(SCREENSHOTS, { recursive: true });
    await this.session.screenshot(join(SCREENSHOTS, `${name}-webkit.png`));
  }
  close() {
    return this.session.close();
  }
}

/**
 * An X server of its own for the WebKit windows. The display number is one whose lock file no
 * other server holds (Xvfb takes it, and refuses a taken one: the next is tried), since the
 * lock files are shared by every network namespace on the machine while the servers'
 * sockets are not. The server is ready once its socket shows in this namespace.
 */
async function startXServer(): Promise<{ display: string; stop: () => void }> {
  for (let n = 90; n < 190; n++) {
    if (existsSync(`/tmp/.X${n}-lock`)) continue;
    const server: ChildProcess = spawn('Xvfb', [`:${n}`, '-screen', '0', '1280x900x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
    let ended = false;
    server.once('exit', () => (ended = true));
    const socket = `@/tmp/.X11-unix/X${n}`;
    const deadline = Date.now() + 30_000;
    while (!ended && Date.now() < deadline && !readFileSync('/proc/net/unix', 'utf8').includes(socket)) {
      await new Promise((wait) => setTimeout(wait, 50));
    }
    if (!ended && readFileSync('/proc/net/unix', 'utf8').includes(socket)) return { display: `:${n}`, stop: () => server.kill() };
    server.kill();
  }
  throw new Error('no free X display number from :90 to :189');
}

async function webkit(options: EngineOptions): Promise<Engine> {
  const x = await startXServer();
  const sessions: WebDriverSession[] = [];
  // The first session tells the engine's version.
  const probe = await WebDriverSession.start(x.display, options);
  const version = probe.version;
  await probe.close();
  return {
    name: 'webkit',
    version,
    async newPage() {
      const session = await WebDriverSession.start(x.display, options);
      sessions.push(session);
      await session.setWindowSize(DESKTOP.width, DESKTOP.height);
      return new WebKitPage(session);
    },
    async close() {
      await Promise.allSettled(sessions.map((s) => s.close()));
      x.stop();
    },
  };
}

export function launchEngine(name: EngineName, options: EngineOptions = {}): Promise<Engine> {
  switch (name) {
    case 'chromium':
      return chromium(options);
    case 'firefox':
      return firefox(options);
    case 'webkit':
      return webkit(options);
  }
}

// ---- XPath for what people see ----

/** Quotes a text for XPath 1.0, which has no escapes. */
function quote(text: string): string {
  if (!text.includes("'")) return `'${text}'`;
  return `concat('${text.split("'").join(`', "'", '`)}')`;
}

export const X = {
  button: (name: string) => `//button[normalize-space()=${quote(name)}]`,
  link: (name: string) => `//a[normalize-space()=${quote(name)}]`,
  heading: (name: string) => `//*[self::h1 or self::h2 or self::h3][normalize-space()=${quote(name)}]`,
  text: (text: string) => `//*[not(self::script) and contains(normalize-space(), ${quote(text)})][not(*[contains(normalize-space(), ${quote(text)})])]`,
  /** The field whose label reads `label`, inside the section headed `section` when given. */
  field: (label: string, section?: string) =>
    `${section ? `//section[.//h2[normalize-space()=${quote(section)}]]` : ''}//*[@id=//label[normalize-space()=${quote(label)}]/@for]`,
  /** A text box named by its aria-label. */
  labelled: (label: string) => `//*[@aria-label=${quote(label)}]`,
  within: (outer: string, inner: string) => `(${outer})${inner.startsWith('//') ? inner : `//${inner}`}`,
};
