// What every page of the signed-in app is made of: the main landmark with one level-one
// heading, the loading text, the "not found" page with its way back, and the redirect.

import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { useLocation } from 'preact-iso';

/**
 * A page: the main landmark, its level-one heading (shown, or read by assistive technology
 * only when the page's look has no room for it) and its content.
 */
export function Page({
  title,
  hideTitle = false,
  class: className,
  children,
}: {
  title: string;
  hideTitle?: boolean;
  class?: string;
  children: ComponentChildren;
}) {
  return (
    <main class={className ? `page ${className}` : 'page'}>
      <h1 class={hideTitle ? 'sr-only' : 'page-title'}>{title}</h1>
      {children}
    </main>
  );
}

export function Loading({ text = 'Loading ...' }: { text?: string }) {
  return (
    <p class="muted" role="status">
      {text}
    </p>
  );
}

export const TEXT_PAGE_NOT_FOUND = 'Page not found';

/** An unknown address or record: says so and offers the ways on. */
export function NotFound({
  title = TEXT_PAGE_NOT_FOUND,
  text = 'There is nothing at this address. It may have been mistyped, or the page has moved.',
  back,
}: {
  title?: string;
  text?: string;
  /** A list to go back to ("/workbook/list/all"), besides the home page. */
  back?: { href: string; label: string };
}) {
  return (
    <Page title={title} class="not-found">
      <p>{text}</p>
      <p class="buttons">
        {back && (
          <a class="button primary" href={back.href}>
            {back.label}
          </a>
        )}
        <a class={back ? 'button' : 'button primary'} href="/">
          Go to the home page
        </a>
      </p>
    </Page>
  );
}

/** Replaces the current address with to. */
export function Redirect({ to }: { to: string }) {
  const { route } = useLocation();
  useEffect(() => route(to, true), [to]);
  return null;
}
