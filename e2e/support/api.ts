// A signed-in client of the service's JSON API from the test process: its own
// cookies, the CSRF header copied from them. Tests use it to set up teams,
// workbooks and grants, and to check what the browser left behind.

import type { Account } from './app';
import type { Service } from './service';

export class ApiFailure extends Error {
  readonly status: number;
  readonly reply: { code?: string; message?: string } & Record<string, unknown>;

  constructor(what: string, status: number, reply: ApiFailure['reply']) {
    super(`${what}: ${status} ${JSON.stringify(reply)}`);
    this.status = status;
    this.reply = reply;
  }
}

export interface ApiUser {
  id: string;
  name: string;
  role: string;
  email: string;
}

export class ApiClient {
  private readonly cookies = new Map<string, string>();
  user: ApiUser = { id: '', name: '', role: '', email: '' };

  constructor(private readonly service: Service) {}

  /** Signs account in with its password and learns its user record. */
  static async signIn(service: Service, account: Account): Promise<ApiClient> {
    const client = new ApiClient(service);
    await client.call('POST', '/view/api/user/login', { email: account.email, password: account.password });
    const init = await client.call<{ user: ApiUser }>('GET', '/view/api/app/init');
    client.user = init.user;
    return client;
  }

  /** The reply's "data"; an ApiFailure for any status but 2xx. */
  async call<T = unknown>(method: string, path: string, body?: unknown): Promise<T> {
    const headers: Record<string, string> = {};
    if (this.cookies.size > 0) headers.Cookie = [...this.cookies].map(([k, v]) => `${k}=${v}`).join('; ');
    const csrf = this.cookies.get('csrf_token');
    if (csrf) headers['X-CSRF-TOKEN'] = csrf;
    if (body !== undefined) headers['Content-Type'] = 'application/json';
    const res = await fetch(this.service.url + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    for (const cookie of res.headers.getSetCookie()) {
      const [pair] = cookie.split(';');
      const at = pair!.indexOf('=');
      const name = pair!.slice(0, at).trim();
      const value = pair!.slice(at + 1).trim();
      if (value === '' || /max-age=0|expires=thu, 01 jan 1970/i.test(cookie)) this.cookies.delete(name);
      else this.cookies.set(name, value);
    }
    const text = await res.text();
    const reply = text ? (JSON.parse(text) as Record<string, unknown>) : {};
    if (!res.ok) throw new ApiFailure(`${method} ${path}`, res.status, reply);
    return reply.data as T;
  }
}

export interface WorkbookReply {
  id: string;
  name: string;
  version: number;
  lockedBy?: string | null;
  role?: string;
  content?: unknown;
}

/** A workbook made by client (its admin), granted as acl says, with content saved when given. */
export async function createWorkbook(
  client: ApiClient,
  name: string,
  options: { acl?: { user?: string; team?: string; role: string }[]; content?: unknown } = {},
): Promise<WorkbookReply> {
  const workbook = await client.call<WorkbookReply>('POST', '/view/api/workbook/create', {
    name,
    description: `${name} for the browser tests`,
    acl: options.acl ?? [],
  });
  if (options.content !== undefined) {
    await client.call('POST', `/view/api/workbook/${workbook.id}/content`, { workbookId: workbook.id, content: options.content });
  }
  return workbook;
}

/** The workbook as its record says now (lock holder, version). */
export function readWorkbook(client: ApiClient, id: string): Promise<WorkbookReply> {
  return client.call<WorkbookReply>('GET', `/view/api/workbook/${id}`);
}
