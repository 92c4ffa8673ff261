// Two-factor codes of a local account: set up with a QR code an authenticator app reads,
// confirmed with its first code (the recovery codes are then shown once), turned off with a
// code. The set-up steps also serve a sign-in that must set codes up first (no session yet:
// the e-mail and password are sent along).

import { useEffect, useState } from 'preact/hooks';
import type { TargetedSubmitEvent } from 'preact';
import { FormError } from '../components/form';
import { LoadError } from '../components/load-error';
import { errorText, get, post } from '../lib/api';
import { endpoints } from '../lib/endpoints';
import { notify } from '../lib/notify';

interface Status {
  state: 'off' | 'pending' | 'on' | 'reset';
  required: boolean;
  local: boolean;
}

interface Begun {
  secret: string;
  otpauthUri: string;
}

/** The sign-in of a person whose codes must be set up first. */
export interface Credentials {
  email: string;
  password: string;
}

function QrCode({ text }: { text: string }) {
  const [url, setUrl] = useState('');
  useEffect(() => {
    let live = true;
    // The drawing library is fetched only when a code is to be drawn.
    void import('qrcode')
      .then((qr) => qr.toDataURL(text, { margin: 1, width: 200 }))
      .then((data) => {
        if (live) setUrl(data);
      });
    return () => {
      live = false;
    };
  }, [text]);
  return url ? <img class="qr-code" src={url} width={200} height={200} alt="QR code for your authenticator app" /> : <div class="qr-code" />;
}

function RecoveryCodes({ codes, onDone }: { codes: string[]; onDone: () => void }) {
  return (
    <div class="recovery-codes" role="status">
      <p>
        Two-factor codes are on. Keep these recovery codes somewhere safe: each one signs you in once if you lose your authenticator. They are not shown again.
      </p>
      <ul aria-label="Recovery codes">
        {codes.map((c) => (
          <li key={c}>
            <code>{c}</code>
          </li>
        ))}
      </ul>
      <div class="buttons">
        <button type="button" class="button primary" onClick={onDone}>
          Done
        </button>
      </div>
    </div>
  );
}

/** Begin, show the QR code, confirm with a code. `credentials`: for a sign-in without a session. */
export function TwoFactorSetup({ credentials, onConfirmed }: { credentials?: Credentials; onConfirmed: (codes: string[]) => void }) {
  const [begun, setBegun] = useState<Begun | null>(null);
  const [code, setCode] = useState('');
  const [error, setError] = useState('');
  const [sending, setSending] = useState(false);

  useEffect(() => {
    post<Begun>(endpoints.twoFactorBegin, credentials ?? {}).then(setBegun, (err) => setError(errorText(err)));
  }, []);

  const confirm = async (event: TargetedSubmitEvent<HTMLFormElement>) => {
    event.preventDefault();
    setSending(true);
    setError('');
    try {
      const reply = await post<{ recoveryCodes: string[] }>(endpoints.twoFactorConfirm, { ...(credentials ?? {}), code });
      onConfirmed(reply.recoveryCodes);
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSending(false);
    }
  };

  return (
    <div class="two-factor-setup">
      <FormError text={error} />
      {begun && (
        <>
          <p>Scan this code with an authenticator app, or type the key in, then enter the code the app shows.</p>
          <QrCode text={begun.otpauthUri} />
          <p>
            Key: <code class="otp-secret">{begun.secret}</code>
          </p>
          <form noValidate onSubmit={(event) => void confirm(event)}>
            <div class="field">
              <label class="field-label" for="otp-confirm">
                Code
              </label>
              <input
                id="otp-confirm"
                name="code"
                inputMode="numeric"
                autocomplete="one-time-code"
                value={code}
                onInput={(e) => setCode(e.currentTarget.value)}
              />
            </div>
            <div class="buttons">
              <button type="submit" class="button primary" disabled={sending}>
                Turn on
              </button>
            </div>
          </form>
        </>
      )}
    </div>
  );
}

export function TwoFactorPanel() {
  const [status, setStatus] = useState<Status | null>(null);
  const [loadError, setLoadError] = useState<unknown>(null);
  const [settingUp, setSettingUp] = useState(false);
  const [codes, setCodes] = useState<string[] | null>(null);
  const [code, setCode] = useState('');
  const [error, setError] = useState('');

  const load = () => {
    setLoadError(null);
    get<Status>(endpoints.twoFactorStatus).then(setStatus, setLoadError);
  };
  useEffect(load, []);

  const disable = async (event: TargetedSubmitEvent<HTMLFormElement>) => {
    event.preventDefault();
    setError('');
    try {
      await post(endpoints.twoFactorDisable, { code });
      setCode('');
      notify('info', 'Two-factor codes are off');
      load();
    } catch (err) {
      setError(errorText(err));
    }
  };

  let body: preact.ComponentChildren;
  if (loadError) body = <LoadError error={loadError} onRetry={load} />;
  else if (!status) body = <p class="muted">Loading ...</p>;
  else if (codes)
    body = (
      <RecoveryCodes
        codes={codes}
        onDone={() => {
          setCodes(null);
          load();
        }}
      />
    );
  else if (!status.local) body = <p class="muted">Your account signs in through its identity provider, which keeps its own second factor.</p>;
  else if (status.state === 'on') {
    body = (
      <form noValidate onSubmit={(event) => void disable(event)}>
        <p class="two-factor-on">Two-factor codes are on.</p>
        <FormError text={error} />
        <div class="field">
          <label class="field-label" for="otp-disable">
            Code or recovery code
          </label>
          <input id="otp-disable" name="code" autocomplete="one-time-code" value={code} onInput={(e) => setCode(e.currentTarget.value)} />
        </div>
        <div class="buttons">
          <button type="submit" class="button">
            Turn off
          </button>
        </div>
      </form>
    );
  } else if (settingUp) {
    body = (
      <TwoFactorSetup
        onConfirmed={(list) => {
          setSettingUp(false);
          setCodes(list);
        }}
      />
    );
  } else {
    body = (
      <>
        <p>Two-factor codes are off{status.required ? ': this service requires them.' : '.'}</p>
        <div class="buttons">
          <button type="button" class="button primary" onClick={() => setSettingUp(true)}>
            Set up two-factor codes
          </button>
        </div>
      </>
    );
  }
  return (
    <section class="panel" aria-labelledby="two-factor-title">
      <h2 id="two-factor-title">Two-factor codes</h2>
      {body}
    </section>
  );
}
