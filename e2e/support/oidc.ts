// A real OpenID Connect provider (the certified `oidc-provider` package) on the loopback
// interface for the sign-in tests: one confidential client, people whose login names
// make their claims, key rotation (a restart with a new signing key first), and a hook
// that changes the ID token the token endpoint hands out (a tampered or wrongly addressed
// token), re-signed with the provider's own key when asked.

import type { Server } from 'node:http';
import Provider from 'oidc-provider';
import { type JWK, SignJWT, decodeJwt, decodeProtectedHeader, exportJWK, generateKeyPair, importJWK } from 'jose';
import { freePort } from './service';

export const CLIENT_ID = 'tessarine-tests';
export const CLIENT_SECRET = 'a-client-secret-for-the-tests-only-0123456789';
export const ADMIN_GROUP = 'bi-admins';

/** How the next ID tokens are changed on their way to the service. */
export type TokenChange =
  | { kind: 'none' }
  /** A payload byte changed, the signature left as it was. */
  | { kind: 'tamper' }
  /** The claims changed and signed again with the provider's key. */
  | { kind: 'claims'; claims: Record<string, unknown> };

export interface TestProvider {
  issuer: string;
  /** Restarts the provider with a new signing key (the old one is no longer published). */
  rotate: () => Promise<void>;
  /** Key ids the provider has published, newest first. */
  kids: () => string[];
  change: (c: TokenChange) => void;
  stop: () => Promise<void>;
}

async function newKey(n: number): Promise<JWK> {
  const { privateKey } = await generateKeyPair('RS256', { extractable: true });
  const jwk = await exportJWK(privateKey);
  return { ...jwk, kid: `test-key-${n}-${Date.now()}`, alg: 'RS256', use: 'sig' };
}

/**
 * Claims by login name: "<name>" is <name>@example.test, verified; "unverified-<name>" has
 * an unverified address; "boss-<name>" is in the administrators' group.
 */
function claimsOf(login: string): Record<string, unknown> {
  return {
    sub: `sub-${login}`,
    email: `${login.replace(/^unverified-/, '')}@example.test`,
    email_verified: !login.startsWith('unverified-'),
    name: `Person ${login}`,
    groups: login.startsWith('boss-') ? [ADMIN_GROUP] : ['staff'],
  };
}

export async function startProvider(redirectUris: string[]): Promise<TestProvider> {
  const port = await freePort();
  const issuer = `http://127.0.0.1:${port}`;
  let keys: JWK[] = [await newKey(1)];
  let change: TokenChange = { kind: 'none' };
  let server: Server | undefined;

  const start = () => {
    const provider = new Provider(issuer, {
      clients: [
        {
          client_id: CLIENT_ID,
          client_secret: CLIENT_SECRET,
          redirect_uris: redirectUris,
          grant_types: ['authorization_code'],
          response_types: ['code'],
          token_endpoint_auth_method: 'client_secret_basic',
        },
      ],
      jwks: { keys },
      claims: { openid: ['sub'], email: ['email', 'email_verified'], profile: ['name', 'groups'] },
      findAccount: async (_ctx: unknown, id: string) => ({
        accountId: id,
        claims: async () => claimsOf(id.replace(/^sub-/, '')),
      }),
      // The login name is the account id of the dev interactions; claims are made from it.
      features: { devInteractions: { enabled: true } },
      pkce: { required: () => true },
      ttl: { AccessToken: 600, AuthorizationCode: 60, IdToken: 600, Interaction: 600, Session: 600, Grant: 600 },
    } as never);
    provider.proxy = false;
    // The token endpoint's answer, changed as the test asks.
    provider.use(async (ctx: { path: string; body?: unknown }, next: () => Promise<void>) => {
      await next();
      if (ctx.path !== '/token' || change.kind === 'none') return;
      const body = ctx.body as { id_token?: string } | undefined;
      if (!body?.id_token) return;
      const [h, p, s] = body.id_token.split('.');
      if (change.kind === 'tamper') {
        const claims = decodeJwt(body.id_token);
        const forged = Buffer.from(JSON.stringify({ ...claims, email: 'someone-else@example.test' })).toString('base64url');
        body.id_token = `${h}.${forged === p ? p : forged}.${s}`;
      } else {
        const header = decodeProtectedHeader(body.id_token);
        const key = keys.find((k) => k.kid === header.kid)!;
        const claims = { ...decodeJwt(body.id_token), ...change.claims };
        body.id_token = await new SignJWT(claims).setProtectedHeader({ alg: 'RS256', kid: header.kid }).sign(await importJWK(key, 'RS256'));
      }
    });
    return new Promise<void>((ok) => {
      server = provider.listen(port, '127.0.0.1', () => ok());
    });
  };
  const stop = () =>
    new Promise<void>((ok) => {
      if (!server) return ok();
      server.closeAllConnections?.();
      server.close(() => ok());
    });

  await start();
  return {
    issuer,
    kids: () => keys.map((k) => String(k.kid)),
    rotate: async () => {
      await stop();
      keys = [await newKey(keys.length + 1)];
      await start();
    },
    change: (c) => {
      change = c;
    },
    stop,
  };
}

/** The environment of a service that signs in through `provider`. */
export function oidcEnv(provider: TestProvider, extra: Record<string, string> = {}): Record<string, string> {
  // Keys are fetched again at once for a token with an unknown key, so that the rotation
  // test does not wait a minute; `extra` may set the service's own default back.
  return {
    OIDC_ISSUER: provider.issuer,
    OIDC_CLIENT_ID: CLIENT_ID,
    OIDC_CLIENT_SECRET: CLIENT_SECRET,
    OIDC_NAME: 'Sign in with Example ID',
    OIDC_ADMIN_GROUPS: ADMIN_GROUP,
    TESSARINE_OIDC_KEY_REFETCH_MS: '0',
    ...extra,
  };
}
