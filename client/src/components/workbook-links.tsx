// The ways into a workbook's content, drawn the same wherever a workbook is listed or shown:
// "Viewer" for everyone with a role on it, "Designer" for those who may change it.

/** primary: drawn as the page's main actions (the workbook's own page), heavier than the rest. */
export function WorkbookLinks({
  id,
  viewer,
  designer,
  small = false,
  primary = false,
}: {
  id: string;
  viewer: boolean;
  designer: boolean;
  small?: boolean;
  primary?: boolean;
}) {
  const size = (small ? ' small' : '') + (primary ? ' primary' : '');
  return (
    <>
      {viewer && (
        <a class={`button${size}`} href={`/workbook/${id}/viewer`}>
          Viewer
        </a>
      )}
      {designer && (
        <a class={`button${size}`} href={`/workbook/${id}/editor`}>
          Designer
        </a>
      )}
    </>
  );
}
