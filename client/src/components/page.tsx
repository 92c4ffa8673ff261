// What every page of the signed-in app is made of: the main landmark with one level-one
// heading, the loading text, the "not found" page with its way back, and the redirect.

import type { ComponentChildren } from 'preact';
import { useEffect, useRef } from 'preact/hooks';
import { useLocation } from 'preact-iso';
import { PRODUCT_NAME } from '../constants';

/** The document title for a page: "Q3 plan · Workbooks · Tessarine" (parts that repeat go). */
export function documentTitle(title: string, section?: string): string {
  const parts = [title, section, PRODUCT_NAME].filter((part): part is string => !!part);
  return parts.filter((part, i) => parts.indexOf(part) === i).join(' · ');
}

// The title the last page announced: a page drawn anew under the same title (a tab of the same
// record, a refresh) keeps the focus where the person left it.
let announced: string | undefined;

/**
 * Sets the document title of the page drawn, and after a navigation to another page moves the
 * focus to its level-one heading, so that keyboard and screen reader users start reading there
 * instead of on the link they followed. The first page of a load keeps the browser's focus.
 */
export function usePageTitle(heading: { current: HTMLElement | null }, title: string, section?: string): void {
  useEffect(() => {
    const text = documentTitle(title, section);
    document.title = text;
    if (announced !== undefined && announced !== text) heading.current?.focus();
    announced = text;
  }, [title, section]);
}

/**
 * A page: the main landmark, its level-one heading (shown, or read by assistive technology
 * only when the page's look has no room for it) and its content.
 */
export function Page({
  title,
  section,
  hideTitle = false,
  class: className,
  before,
  children,
}: {
  title: string;
  /** What stands above the heading (a breadcrumb). */
  before?: ComponentChildren;
  /** The part of the app the page belongs to ("Workbooks"), for the document title. */
  section?: string;
  hideTitle?: boolean;
  class?: string;
  children: ComponentChildren;
}) {
  const heading = useRef<HTMLHeadingElement>(null);
  usePageTitle(heading, title, section);
  return (
    <main id="main" tabIndex={-1} class={className ? `page ${className}` : 'page'}>
      {before}
      <h1 ref={heading} tabIndex={-1} class={hideTitle ? 'sr-only' : 'page-title'}>
        {title}
      </h1>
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
