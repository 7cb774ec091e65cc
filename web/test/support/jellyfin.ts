/// <reference types="node" />
// The Jellyfin test server (tests/jellyfin/) for jest tests. The server is an ES module program,
// which jest's module system cannot load, so it runs in a child process steered over its
// standard input.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { authenticateByName, getApi } from '@/api';
import type { CacheApi } from '@/query';

const REMOTE = join(__dirname, '..', '..', '..', 'tests', 'jellyfin', 'remote.mjs');

export interface RecordedRequest {
  method: string;
  path: string;
  url: string;
  query: Record<string, string[]>;
  headers: Record<string, string>;
  auth: Record<string, string> | null;
  body: string;
}

export type Route = string | { regex: string; flags?: string };
export interface Knob {
  method?: string;
  delay?: number;
  status?: number;
  body?: unknown;
  contentType?: string;
  drop?: boolean;
  times?: number;
  /** An answer `bytes` long, or without end; see tests/jellyfin/README.md. */
  flood?: { bytes?: number; declared?: boolean };
}

export class TestServers {
  private child: ChildProcessWithoutNullStreams;
  private waiting = new Map<number, { resolve(v: unknown): void; reject(e: Error): void }>();
  private nextId = 1;

  constructor() {
    this.child = spawn(process.execPath, [REMOTE], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (chunk) => process.stderr.write(chunk));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      const answer = JSON.parse(line) as { id: number; result?: unknown; error?: string };
      const waiter = this.waiting.get(answer.id);
      this.waiting.delete(answer.id);
      if (answer.error !== undefined) waiter?.reject(new Error(answer.error));
      else waiter?.resolve(answer.result);
    });
  }

  send<T>(op: string, server: string | undefined, args: unknown[] = []): Promise<T> {
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.waiting.set(id, { resolve: resolve as (v: unknown) => void, reject });
      this.child.stdin.write(JSON.stringify({ id, op, server, args }) + '\n');
    });
  }

  async start(options: { host?: string; serverId?: string; serverName?: string; version?: string; seed?: unknown } = {}): Promise<TestServer> {
    const started = await this.send<{ name: string; url: string; serverId: string }>('start', undefined, [options]);
    return new TestServer(this, started.name, started.url, started.serverId);
  }

  close(): Promise<void> {
    return new Promise((resolve) => {
      this.child.once('exit', () => resolve());
      this.child.stdin.end();
    });
  }
}

export class TestServer {
  constructor(
    private readonly remote: TestServers,
    readonly name: string,
    readonly url: string,
    readonly serverId: string,
  ) {}

  private op<T>(op: string, ...args: unknown[]) {
    return this.remote.send<T>(op, this.name, args);
  }
  seed = (data: unknown) => this.op<{ serverId: string; users: Record<string, string>; items: Record<string, string> }>('seed', data);
  knob = (route: Route, knob: Knob) => this.op<void>('knob', route, knob);
  clearKnobs = (route?: Route) => this.op<void>('clearKnobs', route);
  issueToken = (user: string, device?: Record<string, string>) => this.op<string>('issueToken', user, device);
  revokeToken = (token: string) => this.op<boolean>('revokeToken', token);
  authorizeQuickConnect = (code: string, user: string) => this.op<boolean>('authorizeQuickConnect', code, user);
  userData = (user: string, itemId: string) => this.op<Record<string, unknown> | null>('userData', user, itemId);
  requests = () => this.op<RecordedRequest[]>('requests');
  clearRequests = () => this.op<void>('clearRequests');
  /** SyncPlay's groups and the messages it sent (tests/jellyfin/syncplay.mjs); the server clock's lead. */
  syncPlayGroups = () => this.op<Record<string, unknown>[]>('syncPlayGroups');
  syncPlayMessages = () => this.op<{ at: number; sessionId: string; MessageType: string; Data: Record<string, unknown> }[]>('syncPlayMessages');
  syncPlayClockOffset = (ms: number) => this.op<void>('syncPlayClockOffset', ms);
  stop = () => this.op<void>('stop');
}

/**
 * jsdom reports each failed XMLHttpRequest on the console; tests that fail requests on purpose
 * call this once at the top of their file to keep the output for real errors.
 */
export function quietFailedRequests(): void {
  const consoleError = console.error;
  beforeAll(() => {
    jest.spyOn(console, 'error').mockImplementation((...args: unknown[]) => {
      const fromXhr = args.some((a) => typeof a === 'object' && a !== null && (a as { type?: unknown }).type === 'XMLHttpRequest');
      if (!fromXhr) consoleError(...args);
    });
  });
}

/** The read hooks' session of `user` on `server`, signed in with the password as the client does. */
export async function signedInCache(server: TestServer, user: string, password: string, userId: string): Promise<CacheApi> {
  const answer = await authenticateByName(getApi(server.url, null), user, password);
  return { api: getApi(server.url, answer.AccessToken!), userId, scope: { serverId: server.serverId, userId } };
}

/**
 * The test server of one file's tests: started before them and closed after them. Each test
 * starts from `seed`, with no knobs and no recorded requests; seeding forgets every token, so a
 * test signs in itself. The answer reads the running server.
 */
export function serverForFile(seed: unknown): () => TestServer {
  let servers: TestServers;
  let server: TestServer;
  beforeAll(async () => {
    servers = new TestServers();
    server = await servers.start({ serverId: '0123456789abcdef0123456789abcdef' });
  });
  afterAll(() => servers.close());
  beforeEach(async () => {
    await server.seed(seed);
    await server.clearKnobs();
    await server.clearRequests();
  });
  return () => server;
}
