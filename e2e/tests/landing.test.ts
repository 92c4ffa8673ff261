// The landing view in its three variants, Google sign-in in popup mode (with
// a stand-in for the Google Identity Services script), and what the first
// load asks of the network.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launchBrowser, openSession, screenshots, axeViolations } from '../support/browser';
import { notifications } from '../support/app';
import { type Service, startService } from '../support/service';

let browser: Browser;
beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});

async function landingTexts(page: Page) {
  await page.getByRole('heading', { name: 'Tessarine', level: 1 }).waitFor();
  return {
    signIn: await page.getByRole('heading', { name: 'Sign In' }).count(),
    signUp: await page.getByRole('heading', { name: 'Sign Up' }).count(),
    guide: await page.getByRole('heading', { name: 'Sign-in with Google' }).count(),
    localhostNote: await page.getByText('ask your IT department', { exact: false }).count(),
  };
}

describe('local accounts, no Google client identifier', () => {
  let service: Service;
  beforeAll(async () => {
    service = await startService();
  });
  afterAll(async () => {
    await service?.stop();
  });

  it("shows both panels, not the administrator's set-up guide, and asks nothing of other hosts", async () => {
    const { page, requests, context } = await openSession(browser);
    await page.goto(`${service.url}/`);
    // The Google set-up guide is the administrators' (their home page shows it), not every visitor's.
    await expect.poll(() => landingTexts(page)).toEqual({ signIn: 1, signUp: 1, guide: 0, localhostNote: 0 });
    await expect.poll(() => page.title()).toBe('Sign in · Tessarine');
    await expect.poll(() => page.getByText('Everyone should be able to work with data').count()).toBe(1);
    await expect.poll(() => page.getByText('Realtime Business Intelligence using Google Sheets, Excel and CSV Files on Google Drive').count()).toBe(1);
    await expect.poll(() => page.locator('footer').innerText()).toContain('Fast and easy to explore data with');
    await page.waitForLoadState('networkidle');
    const outside = requests.filter((url) => !url.startsWith(`${service.url}/`));
    expect(outside).toEqual([]);
    // No module loader and no Google script on a first load.
    expect(requests.filter((url) => /require-|gsi/.test(url))).toEqual([]);
    expect(await page.evaluate(() => [window.ostrelle_lib, window.ostrelle_designer_lib])).toEqual([
      expect.stringMatching(/^https?:\/\//),
      expect.stringMatching(/^https?:\/\//),
    ]);
    await screenshots(page, 'landing-local');
    expect(await axeViolations(page)).toEqual([]);
    await context.close();
  });

  it('a cold load fetches the logo once: the pages draw it inline, the page icon is the file', async () => {
    const { page, context } = await openSession(browser);
    // Through the protocol: the page icon's request is the browser's own, not the page's.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.setCacheDisabled', { cacheDisabled: false });
    const logos: string[] = [];
    cdp.on('Network.requestWillBeSent', (e) => {
      if (/\/logo[^/]*\.svg(\?|$)/.test(new URL(e.request.url).pathname)) logos.push(e.request.url);
    });
    await page.goto(`${service.url}/`);
    const logo = page.getByRole('img', { name: 'Tessarine logo' });
    await logo.waitFor();
    await expect.poll(() => logo.evaluate((el) => [el.tagName, el.getBoundingClientRect().width])).toEqual(['svg', 128]);
    // The icon is asked for once the page has loaded; then the network settles.
    await expect.poll(() => logos.length, { timeout: 10_000 }).toBeGreaterThan(0);
    await page.waitForLoadState('networkidle');
    expect(logos).toEqual([`${service.url}/logo.svg`]);
    await context.close();
  });

  it('any path shows the landing view', async () => {
    const { page, context } = await openSession(browser);
    await page.goto(`${service.url}/workbook/abc/editor`);
    await expect.poll(async () => (await landingTexts(page)).signIn).toBe(1);
    await context.close();
  });
});

describe('production without local accounts, no Google client identifier', () => {
  let service: Service;
  beforeAll(async () => {
    service = await startService({ testMode: false, env: { NODE_ENV: 'production' } });
  });
  afterAll(async () => {
    await service?.stop();
  });

  it('says that sign-in is not set up, with the set-up guide folded for the administrator', async () => {
    const { page, context } = await openSession(browser);
    await page.goto(`${service.url}/`);
    await expect.poll(() => page.getByRole('heading', { name: 'Sign-in is not set up yet' }).isVisible()).toBe(true);
    // The guide's text is there, folded: its heading is not shown until it is opened.
    await expect.poll(() => landingTexts(page)).toEqual({ signIn: 0, signUp: 0, guide: 0, localhostNote: 1 });
    await page.getByText('For the administrator: setting up Sign-in with Google').click();
    await expect.poll(() => page.getByRole('heading', { name: 'Sign-in with Google' }).isVisible()).toBe(true);
    await expect.poll(() => page.getByText('ask your IT department', { exact: false }).isVisible()).toBe(true);
    // The guide names this origin and its redirect address.
    await expect.poll(() => page.getByText(`${service.url}/oauth2/redirect/google`).count()).toBe(1);
    await expect.poll(() => page.locator('.google-signin').count()).toBe(0);
    await screenshots(page, 'landing-guide-only');
    expect(await axeViolations(page)).toEqual([]);
    await context.close();
  });
});

// Stands in for the Google Identity Services script: records what the page
// asks of it and calls the load hook as the real one does.
const FAKE_GIS = `
  window.__gis = { calls: [] };
  window.google = { accounts: { id: {
    initialize(config) { window.__gis.config = config; window.__gis.calls.push('initialize'); },
    renderButton(parent, options) {
      window.__gis.button = options; window.__gis.calls.push('renderButton');
      const b = document.createElement('button'); b.textContent = 'Sign in with Google'; b.type = 'button';
      b.onclick = () => window.__gis.config.callback({ credential: 'header.payload.signature', select_by: 'btn' });
      parent.appendChild(b);
    },
    prompt() { window.__gis.calls.push('prompt'); },
  } } };
  if (window.onGoogleLibraryLoad) window.onGoogleLibraryLoad();
`;

describe('Google client identifier set', () => {
  let service: Service;
  beforeAll(async () => {
    service = await startService({ testMode: false, env: { NODE_ENV: 'production', GOOGLE_CLIENT_ID: 'client-1.apps.example' } });
  });
  afterAll(async () => {
    await service?.stop();
  });

  it('renders the Google button in popup mode from the load hook and posts the credential form-encoded', async () => {
    const { page, context, requests } = await openSession(browser);
    await context.route('https://accounts.google.com/gsi/client', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: FAKE_GIS }));
    await context.addCookies([{ name: 'g_csrf_token', value: 'g-token-1', url: service.url }]);
    await page.goto(`${service.url}/`);
    await expect.poll(() => landingTexts(page)).toEqual({ signIn: 0, signUp: 0, guide: 0, localhostNote: 0 });
    const button = page.getByRole('button', { name: 'Sign in with Google' });
    await button.waitFor();
    const gisState = () => page.evaluate(() => (window as unknown as { __gis: Record<string, unknown> }).__gis);
    // The prompt may follow the button's drawing: wait for all three calls.
    await expect.poll(async () => (await gisState()).calls).toEqual(['initialize', 'renderButton', 'prompt']);
    const gis = await gisState();
    expect(gis.config).toMatchObject({ client_id: 'client-1.apps.example', ux_mode: 'popup', itp_support: true, use_fedcm_for_prompt: true });
    expect(gis.config).not.toHaveProperty('login_uri');
    expect(gis.button).toEqual({ theme: 'outline', size: 'large', width: 200 });
    expect(requests.filter((url) => url.includes('accounts.google.com'))).toHaveLength(1);

    const posted = page.waitForRequest((r) => r.url().endsWith('/oauth2/redirect/google'));
    await button.click();
    const request = await posted;
    expect(request.method()).toBe('POST');
    expect(request.headers()['content-type']).toBe('application/x-www-form-urlencoded;charset=UTF-8');
    expect(Object.fromEntries(new URLSearchParams(request.postData() ?? ''))).toEqual({
      credential: 'header.payload.signature',
      select_by: 'btn',
      g_csrf_token: 'g-token-1',
      ux_mode: 'popup',
    });
    // The service cannot verify the stand-in token: its message shows as an error notification.
    await expect.poll(() => notifications(page)).toEqual(['Invalid OAuth Token']);
    await expect.poll(() => page.locator('.notice-error').count()).toBe(1);
    await screenshots(page, 'landing-google');
    expect(await axeViolations(page)).toEqual([]);
    await context.close();
  });
});
