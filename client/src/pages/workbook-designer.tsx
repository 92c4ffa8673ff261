import { Todo } from './todo';

/** The workbook designer (stands in until the designer page is built). */
export function WorkbookDesigner({ id }: { id: string }) {
  return <Todo text={`TODO (Designer ${id})`} />;
}
