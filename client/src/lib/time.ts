// Relative times as shown next to dates ("just now", "5 minutes ago").

const UNITS: [number, string][] = [
  [60, 'second'],
  [60, 'minute'],
  [24, 'hour'],
  [30, 'day'],
  [12, 'month'],
  [Number.POSITIVE_INFINITY, 'year'],
];

/** A date-time text or milliseconds since the epoch, as a date; undefined when unreadable. */
export function toDate(value: unknown): Date | undefined {
  if (typeof value !== 'string' && typeof value !== 'number') return undefined;
  const date = new Date(value);
  return Number.isNaN(date.getTime()) ? undefined : date;
}

/** "just now" within the last minute, else "<n> <unit>(s) ago"; "" for no date. */
export function relativeTime(value: unknown, now: Date = new Date()): string {
  const date = toDate(value);
  if (!date) return '';
  let amount = Math.max(0, (now.getTime() - date.getTime()) / 1000);
  if (amount < 60) return 'just now';
  for (const [size, unit] of UNITS) {
    if (amount < size) {
      const n = Math.floor(amount);
      return `${n} ${unit}${n === 1 ? '' : 's'} ago`;
    }
    amount /= size;
  }
  return '';
}
