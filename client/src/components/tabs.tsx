// Tabs over the parts of a page (ARIA tabs): the chosen tab's panel is shown; arrow keys,
// Home and End move between tabs, and only the chosen tab is in the tab order.

import type { ComponentChildren, TargetedKeyboardEvent } from 'preact';
import { useId, useRef } from 'preact/hooks';

interface TabsProps {
  tabs: readonly string[];
  current: string;
  onChoose: (tab: string) => void;
  label: string;
  /** The panel of the current tab. */
  children: ComponentChildren;
}

export function Tabs({ tabs, current, onChoose, label, children }: TabsProps) {
  const id = useId();
  const list = useRef<HTMLDivElement>(null);
  const tabId = (tab: string) => `${id}-tab-${tabs.indexOf(tab)}`;
  const panelId = `${id}-panel`;

  const onKeyDown = (event: TargetedKeyboardEvent<HTMLDivElement>) => {
    const at = tabs.indexOf(current);
    let next = -1;
    if (event.key === 'ArrowRight') next = (at + 1) % tabs.length;
    else if (event.key === 'ArrowLeft') next = (at - 1 + tabs.length) % tabs.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = tabs.length - 1;
    if (next < 0) return;
    event.preventDefault();
    onChoose(tabs[next]!);
    // The tab moved to takes the focus once it is drawn as chosen.
    requestAnimationFrame(() => list.current?.querySelectorAll<HTMLElement>('[role="tab"]')[next]?.focus());
  };

  return (
    <>
      <div class="tabs page-tabs" role="tablist" aria-label={label} ref={list} onKeyDown={onKeyDown}>
        {tabs.map((tab) => (
          <button
            key={tab}
            id={tabId(tab)}
            type="button"
            role="tab"
            aria-selected={tab === current}
            aria-controls={panelId}
            tabIndex={tab === current ? 0 : -1}
            class={tab === current ? 'tab current' : 'tab'}
            onClick={() => onChoose(tab)}
          >
            {tab}
          </button>
        ))}
      </div>
      <div id={panelId} role="tabpanel" aria-labelledby={tabId(current)} class="tab-panel">
        {children}
      </div>
    </>
  );
}
