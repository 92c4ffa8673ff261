// A searchable choice list fed by an API call. A partial lookup asks for
// nothing until two characters are typed; typing is debounced; the results of
// one field are cached by the typed text.

import type { TargetedEvent, TargetedKeyboardEvent } from 'preact';
import { useEffect, useId, useRef, useState } from 'preact/hooks';
import { errorText } from '../lib/api';

export const LOOKUP_DEBOUNCE_MS = 200;
export const LOOKUP_MIN_CHARS = 2;
export const TEXT_MIN_CHARS = 'Enter at least 2 characters';
export const TEXT_NO_OPTIONS = 'No options';

export interface LookupOption<T> {
  value: T;
  label: string;
}

interface LookupProps<T> {
  label: string;
  /** The API call behind the list; given the typed text. */
  search: (text: string) => Promise<LookupOption<T>[]>;
  /** Partial lookups search only from two typed characters on. */
  partial?: boolean;
  onSelect: (value: T) => void;
  placeholder?: string;
  /** The label is read by assistive technology only (a lookup inside a table row). */
  hideLabel?: boolean;
}

export function Lookup<T>({ label, search, partial = false, onSelect, placeholder, hideLabel }: LookupProps<T>) {
  const id = useId();
  const cache = useRef(new Map<string, LookupOption<T>[]>());
  const [text, setText] = useState('');
  const [open, setOpen] = useState(false);
  const [options, setOptions] = useState<LookupOption<T>[] | null>(null);
  const [error, setError] = useState('');
  const [active, setActive] = useState(-1);
  const tooShort = partial && text.trim().length < LOOKUP_MIN_CHARS;

  useEffect(() => {
    if (!open || tooShort) return;
    const key = text.trim();
    const hit = cache.current.get(key);
    if (hit) {
      setOptions(hit);
      return;
    }
    setOptions(null);
    let live = true;
    const timer = setTimeout(() => {
      search(key).then(
        (found) => {
          cache.current.set(key, found);
          if (live) {
            setOptions(found);
            setError('');
          }
        },
        (err: unknown) => {
          if (live) setError(errorText(err));
        },
      );
    }, LOOKUP_DEBOUNCE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [text, open, tooShort]);

  const choose = (option: LookupOption<T>) => {
    setText(option.label);
    setOpen(false);
    setActive(-1);
    onSelect(option.value);
  };

  const onKeyDown = (event: TargetedKeyboardEvent<HTMLInputElement>) => {
    const list = options ?? [];
    if (event.key === 'ArrowDown') {
      event.preventDefault();
      setOpen(true);
      setActive((at) => Math.min(at + 1, list.length - 1));
    } else if (event.key === 'ArrowUp') {
      event.preventDefault();
      setActive((at) => Math.max(at - 1, 0));
    } else if (event.key === 'Enter' && open && active >= 0 && list[active]) {
      event.preventDefault();
      choose(list[active]!);
    } else if (event.key === 'Escape') {
      setOpen(false);
    }
  };

  let status: string | null = null;
  if (tooShort) status = TEXT_MIN_CHARS;
  else if (error) status = error;
  else if (options === null) status = 'Searching ...';
  else if (options.length === 0) status = TEXT_NO_OPTIONS;

  const listId = `${id}-list`;
  return (
    <div class="field lookup">
      <label class={hideLabel ? 'field-label sr-only' : 'field-label'} for={id}>
        {label}
      </label>
      <input
        id={id}
        type="text"
        role="combobox"
        autocomplete="off"
        aria-expanded={open}
        aria-controls={listId}
        aria-autocomplete="list"
        aria-activedescendant={open && active >= 0 ? `${listId}-${active}` : undefined}
        placeholder={placeholder}
        value={text}
        onInput={(event: TargetedEvent<HTMLInputElement>) => {
          setText(event.currentTarget.value);
          setOpen(true);
          setActive(-1);
        }}
        onFocus={() => setOpen(true)}
        onBlur={() => setTimeout(() => setOpen(false), 150)}
        onKeyDown={onKeyDown}
      />
      {open && (
        <ul class="lookup-list" id={listId} role="listbox" aria-label={label}>
          {status !== null ? (
            <li class="lookup-status" role="option" aria-disabled="true" aria-selected="false">
              {status}
            </li>
          ) : (
            options!.map((option, index) => (
              <li
                key={index}
                id={`${listId}-${index}`}
                role="option"
                aria-selected={index === active}
                class={index === active ? 'lookup-option active' : 'lookup-option'}
                onMouseDown={(event) => {
                  event.preventDefault();
                  choose(option);
                }}
              >
                {option.label}
              </li>
            ))
          )}
        </ul>
      )}
    </div>
  );
}
