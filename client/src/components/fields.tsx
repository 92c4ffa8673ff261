// Labelled inputs of the editing forms. In view mode a field shows its value
// as text (a password as "*******").

import type { InputHTMLAttributes, TargetedEvent } from 'preact';
import { useId } from 'preact/hooks';

export type Mode = 'view' | 'edit' | 'create';

interface BaseProps {
  label: string;
  error?: string;
  mode?: Mode;
  readOnly?: boolean;
}

function FieldShell({
  id,
  label,
  error,
  hideLabel,
  hint,
  children,
}: {
  id: string;
  label: string;
  error?: string;
  hideLabel?: boolean;
  hint?: string;
  children: preact.ComponentChildren;
}) {
  return (
    <div class={error ? 'field has-error' : 'field'}>
      <label class={hideLabel ? 'field-label sr-only' : 'field-label'} for={id}>
        {label}
      </label>
      {children}
      {hint && (
        <span class="field-hint" id={`${id}-hint`}>
          {hint}
        </span>
      )}
      {error && (
        <span class="field-error" id={`${id}-error`}>
          {error}
        </span>
      )}
    </div>
  );
}

interface TextFieldProps extends BaseProps {
  value: string;
  onValue?: (value: string) => void;
  name?: string;
  type?: 'text' | 'email' | 'password' | 'date';
  autocomplete?: string;
  /** Phones' automatic capitals: "off" for e-mail addresses. */
  autocapitalize?: 'off' | 'on';
  /** The rule the value must follow, shown under the input before any error. */
  hint?: string;
}

export function TextField({ label, value, onValue, error, mode = 'edit', readOnly, type = 'text', name, autocomplete, autocapitalize, hint }: TextFieldProps) {
  const id = useId();
  if (mode === 'view' || readOnly) {
    return (
      <div class="field">
        <span class="field-label">{label}</span>
        <span class="field-value" data-field={name}>
          {type === 'password' ? (value ? '*******' : '') : value}
        </span>
      </div>
    );
  }
  // The input attribute types are a union keyed by "type"; a type chosen at
  // run time needs the cast.
  const inputAttributes = {
    id,
    name,
    type,
    value,
    autocomplete,
    autocapitalize,
    'aria-invalid': error ? true : undefined,
    'aria-describedby': [hint ? `${id}-hint` : '', error ? `${id}-error` : ''].filter(Boolean).join(' ') || undefined,
    onInput: (event: TargetedEvent<HTMLInputElement>) => onValue?.(event.currentTarget.value),
  } as InputHTMLAttributes<HTMLInputElement>;
  return (
    <FieldShell id={id} label={label} error={error} hint={hint}>
      <input {...inputAttributes} />
    </FieldShell>
  );
}

interface SelectFieldProps extends BaseProps {
  value: string;
  onValue?: (value: string) => void;
  name?: string;
  options: readonly { value: string; label: string }[];
  /** The label is read by assistive technology only (a choice inside a table row). */
  hideLabel?: boolean;
}

export function SelectField({ label, value, onValue, error, mode = 'edit', readOnly, name, options, hideLabel }: SelectFieldProps) {
  const id = useId();
  if (mode === 'view' || readOnly) {
    return (
      <div class="field">
        <span class="field-label">{label}</span>
        <span class="field-value" data-field={name}>
          {options.find((option) => option.value === value)?.label ?? value}
        </span>
      </div>
    );
  }
  return (
    <FieldShell id={id} label={label} error={error} hideLabel={hideLabel}>
      <select id={id} name={name} value={value} onChange={(event: TargetedEvent<HTMLSelectElement>) => onValue?.(event.currentTarget.value)}>
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </FieldShell>
  );
}

interface CheckFieldProps extends BaseProps {
  checked: boolean;
  onChecked?: (checked: boolean) => void;
  name?: string;
}

export function CheckField({ label, checked, onChecked, mode = 'edit', readOnly, name }: CheckFieldProps) {
  const id = useId();
  return (
    <div class="field field-check">
      <input
        id={id}
        name={name}
        type="checkbox"
        checked={checked}
        disabled={mode === 'view' || readOnly}
        onChange={(event: TargetedEvent<HTMLInputElement>) => onChecked?.(event.currentTarget.checked)}
      />
      <label for={id}>{label}</label>
    </div>
  );
}

/** A read-only value with its label. */
export function ShowField({ label, children, name }: { label: string; name?: string; children: preact.ComponentChildren }) {
  return (
    <div class="field">
      <span class="field-label">{label}</span>
      <span class="field-value" data-field={name}>
        {children}
      </span>
    </div>
  );
}
