import { Todo } from './todo';

/** The workbook viewer (stands in until the viewer page is built). */
export function WorkbookViewer({ id }: { id: string }) {
  return <Todo text={`TODO (Viewer ${id})`} />;
}
