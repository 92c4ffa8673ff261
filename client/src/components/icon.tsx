// The app's icons, drawn as inline SVG: the same on every system, coloured by the text around
// them, hidden from assistive technology (the button or link that holds one carries the name).

const PATHS = {
  // The arrowhead of the refresh icon (its arc is a stroke, below).
  refresh: 'M7.5 1.25 11.25 4 7.5 6.75z',
  close: 'M4.2 3 3 4.2 6.8 8 3 11.8 4.2 13 8 9.2l3.8 3.8 1.2-1.2L9.2 8 13 4.2 11.8 3 8 6.8z',
  menu: 'M2 3.5h12V5H2zm0 3.75h12v1.5H2zM2 11h12v1.5H2z',
  back: 'M10.3 2.3 11.7 3.7 7.4 8l4.3 4.3-1.4 1.4L4.6 8z',
} as const;

export type IconName = keyof typeof PATHS;

export function Icon({ name, size = 16 }: { name: IconName; size?: number }) {
  return (
    <svg class="icon" width={size} height={size} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      {/* Refresh: a three-quarter arc with a large arrowhead in its open quarter, so that it reads
          as "do it again" and not as a busy ring. */}
      {name === 'refresh' && <path d="M13 9A5 5 0 1 1 8 4" fill="none" stroke="currentColor" stroke-width="1.75" />}
      <path d={PATHS[name]} fill="currentColor" />
    </svg>
  );
}
