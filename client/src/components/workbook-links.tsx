// The ways into a workbook's content, drawn the same wherever a workbook is listed or shown:
// "Viewer" for everyone with a role on it, "Designer" for those who may change it.

export function WorkbookLinks({ id, viewer, designer, small = false }: { id: string; viewer: boolean; designer: boolean; small?: boolean }) {
  const size = small ? ' small' : '';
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
