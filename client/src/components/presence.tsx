// Who else has the workbook open (initials with "editing" or "viewing"), and the notice that
// live updates are paused, for the workbook toolbars.

import { type Person, TEXT_PAUSED, initials } from '../lib/live';

export function Presence({ people, paused }: { people: Person[]; paused: boolean }) {
  return (
    <div class="presence" aria-live="polite">
      {paused && (
        <span class="presence-paused" role="status">
          {TEXT_PAUSED}
        </span>
      )}
      {people.length > 0 && (
        <ul class="presence-people" aria-label="Also here">
          {people.map((p) => (
            <li key={p.id} class={`presence-person ${p.mode}`} title={`${p.name} (${p.mode})`}>
              <span class="presence-initials" aria-hidden="true">
                {initials(p.name)}
              </span>
              <span class="presence-name">{p.name}</span> <span class="presence-mode">{p.mode}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
