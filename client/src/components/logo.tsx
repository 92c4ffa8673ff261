// The product's logo, drawn inline: the pages that show it need no request for it, so that the
// browser fetches the logo file once per load only, as the page's icon (index.html).

import { PRODUCT_NAME } from '../constants';

/**
 * The logo at size × size pixels. With a label it is an image of that name; without one it
 * is decoration beside the product's name, hidden from assistive technology.
 */
export function Logo({ size, label }: { size: number; label?: string }) {
  return (
    <svg
      class="logo"
      width={size}
      height={size}
      viewBox="0 0 64 64"
      focusable="false"
      role={label ? 'img' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : 'true'}
    >
      <rect x="2" y="2" width="60" height="60" rx="14" fill="#1d3557" />
      <rect x="12" y="40" width="11" height="11" rx="2.5" fill="#4cc3b0" />
      <rect x="26.5" y="40" width="11" height="11" rx="2.5" fill="#f4b942" />
      <rect x="26.5" y="26.5" width="11" height="11" rx="2.5" fill="#f4b942" />
      <rect x="41" y="40" width="11" height="11" rx="2.5" fill="#ef6f5e" />
      <rect x="41" y="26.5" width="11" height="11" rx="2.5" fill="#ef6f5e" />
      <rect x="41" y="13" width="11" height="11" rx="2.5" fill="#ef6f5e" />
    </svg>
  );
}

/** The logo as an image named after the product. */
export const PRODUCT_LOGO_LABEL = `${PRODUCT_NAME} logo`;
