// A small client of the W3C WebDriver protocol (HTTP and JSON), enough to drive WebKit through
// Debian's WebKitWebDriver: sessions, navigation, elements found by XPath, clicks, typing,
// scripts, user prompts, cookies and screenshots. Each session's driver is its own process on
// a free loopback port, and the browser it starts draws on the X display the caller names.

import { type ChildProcess, spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { freePort } from './service';

// The key under which WebDriver hands out element references.
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
    this.name = 'WebDriverError';
  }
}

export interface WebDriverCookie {
  name: string;
  value: string;
  secure?: boolean;
  httpOnly?: boolean;
}

export class WebDriverSession {
  private constructor(
    private readonly base: string,
    private readonly driver: ChildProcess,
  ) {}

  /**
   * Starts WebKitWebDriver and a MiniBrowser session on `display`. `acceptInsecureCerts` lets
   * the browser take the service's own certificate authority, which it has not been told of.
   */
  static async start(display: string, options: { acceptInsecureCerts?: boolean } = {}): Promise<WebDriverSession> {
    const port = await freePort();
    const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
      env: { ...process.env, DISPLAY: display },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const base = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 20_000;
    for (;;) {
      if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended (${driver.exitCode})`);
      try {
        const res = await fetch(`${base}/status`);
        if (res.ok) break;
      } catch {
        // not listening yet
      }
      if (Date.now() > deadline) throw new Error('WebKitWebDriver did not start within 20 s');
      await new Promise((wait) => setTimeout(wait, 50));
    }
    const created = (await call(base, 'POST', '/session', {
      capabilities: {
        alwaysMatch: {
          acceptInsecureCerts: options.acceptInsecureCerts ?? false,
          // Prompts stay open for the test to answer them.
          unhandledPromptBehavior: 'ignore',
          'webkitgtk:browserOptions': { args: ['--automation'] },
        },
      },
    })) as { sessionId: string; capabilities: { browserVersion: string } };
    const session = new WebDriverSession(`${base}/session/${created.sessionId}`, driver);
    session.version = created.capabilities.browserVersion;
    return session;
  }

  version = '';

  private send(method: string, path: string, body?: unknown): Promise<unknown> {
    return call(this.base, method, path, body);
  }

  async goto(url: string): Promise<void> {
    await this.send('POST', '/url', { url });
  }
  async refresh(): Promise<void> {
    await this.send('POST', '/refresh', {});
  }
  async url(): Promise<string> {
    return (await this.send('GET', '/url')) as string;
  }
  async setWindowSize(width: number, height: number): Promise<void> {
    await this.send('POST', '/window/rect', { width, height });
  }

  /** The elements the XPath finds now (none is not an error). */
  async findAll(xpath: string): Promise<string[]> {
    const found = (await this.send('POST', '/elements', { using: 'xpath', value: xpath })) as Record<string, string>[];
    return found.map((ref) => ref[ELEMENT]!);
  }
  async displayed(element: string): Promise<boolean> {
    return (await this.send('GET', `/element/${element}/displayed`)) as boolean;
  }
  async click(element: string): Promise<void> {
    await this.send('POST', `/element/${element}/click`, {});
  }
  async clear(element: string): Promise<void> {
    await this.send('POST', `/element/${element}/clear`, {});
  }
  async type(element: string, text: string): Promise<void> {
    await this.send('POST', `/element/${element}/value`, { text });
  }

  /** Runs `script` (a function body) with `args`; resolves to what it returns. */
  execute<T>(script: string, args: unknown[] = []): Promise<T> {
    return this.send('POST', '/execute/sync', { script, args }) as Promise<T>;
  }

  /** The text of the open user prompt, or undefined when there is none. */
  async promptText(): Promise<string | undefined> {
    try {
      return (await this.send('GET', '/alert/text')) as string;
    } catch (err) {
      if (err instanceof WebDriverError && err.error === 'no such alert') return undefined;
      throw err;
    }
  }
  async answerPrompt(action: 'accept' | 'dismiss'): Promise<void> {
    await this.send('POST', `/alert/${action}`, {});
  }

  async cookies(): Promise<WebDriverCookie[]> {
    return (await this.send('GET', '/cookie')) as WebDriverCookie[];
  }

  async screenshot(path: string): Promise<void> {
    const png = (await this.send('GET', '/screenshot')) as string;
    writeFileSync(path, Buffer.from(png, 'base64'));
  }

  async close(): Promise<void> {
    try {
      await this.send('DELETE', '');
    } finally {
      this.driver.kill();
    }
  }
}

async function call(base: string, method: string, path: string, body?: unknown): Promise<unknown> {
  const res = await fetch(`${base}${path}`, {
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const reply = (await res.json()) as { value: unknown };
  if (!res.ok) {
    const value = reply.value as { error?: string; message?: string };
    throw new WebDriverError(value.error ?? String(res.status), value.message ?? '');
  }
  return reply.value;
}
