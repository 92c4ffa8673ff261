import type { InputHTMLAttributes, TargetedInputEvent } from 'preact';

interface FieldProps {
  label: string;
  value: string;
  onValue: (value: string) => void;
  name?: string;
  type?: 'text' | 'email' | 'password';
  autocomplete?: string;
  inputMode?: 'text' | 'email';
  required?: boolean;
}

/** A labelled text input. */
export function Field({ label, value, onValue, type = 'text', ...rest }: FieldProps) {
  // The input attribute types are a union keyed by "type"; a type chosen at
  // run time needs the cast.
  const attributes = {
    ...rest,
    type,
    value,
    onInput: (event: TargetedInputEvent<HTMLInputElement>) => onValue(event.currentTarget.value),
  } as InputHTMLAttributes<HTMLInputElement>;
  return (
    <label class="field">
      <span class="field-label">{label}</span>
      <input {...attributes} />
    </label>
  );
}
