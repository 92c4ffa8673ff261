// The length rule of new passwords, as the service applies it: at least seven
// characters, at most the 72 bytes of UTF-8 that bcrypt reads. Kept apart from
// the validation module so that forms can state it without loading that.

export const PASSWORD_MIN = 7;
/** bcrypt reads 72 bytes of a password at most; the service refuses more. */
export const PASSWORD_MAX_BYTES = 72;
export const passwordTooLong = `Password must be at most ${PASSWORD_MAX_BYTES} bytes (most accented letters and symbols count as 2 or more)`;
/** The rule as the forms state it beside a new password, before anything is typed. */
export const PASSWORD_RULE = `At least ${PASSWORD_MIN} characters and at most ${PASSWORD_MAX_BYTES} bytes: a long passphrase is welcome.`;

/** Bytes of the text as UTF-8, as the service counts them. */
export const utf8Bytes = (text: string) => new TextEncoder().encode(text).length;
