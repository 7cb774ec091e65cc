// Who the client says it is to a server: the identity every request carries in its
// "MediaBrowser" authorization header, with a device id that lives as long as page storage.
import Constants from 'expo-constants';
import * as Device from 'expo-device';
import { UAParser } from 'ua-parser-js';

import { storage } from '@/storage';

export interface ClientIdentity {
  client: string;
  device: string;
  deviceId: string;
  version: string;
}

export const CLIENT_NAME = 'Quillmar';
export const FALLBACK_VERSION = '0.1.0';
export const DEVICE_ID_KEY = 'device.id';

export interface IdStore {
  getString(key: string): string | null | undefined;
  set(key: string, value: string): void;
}

function randomBytes(count: number): Uint8Array {
  const bytes = new Uint8Array(count);
  const crypto = (globalThis as { crypto?: { getRandomValues?(array: Uint8Array): Uint8Array } }).crypto;
  if (crypto?.getRandomValues) {
    crypto.getRandomValues(bytes);
  } else {
    for (let i = 0; i < count; i++) bytes[i] = Math.floor(Math.random() * 256);
  }
  return bytes;
}

/** A random identifier in the UUID version 4 text form. */
export function newDeviceId(): string {
  const b = randomBytes(16);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const hex = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

export function deviceIdFrom(store: IdStore): string {
  const saved = store.getString(DEVICE_ID_KEY);
  if (typeof saved === 'string' && saved !== '') return saved;
  const id = newDeviceId();
  store.set(DEVICE_ID_KEY, id);
  return id;
}

export function deviceName(userAgent: string | undefined, platformName: string | null | undefined): string {
  const model = userAgent ? UAParser(userAgent).device.model : undefined;
  if (model) return model;
  if (platformName) return platformName;
  return 'Web Browser';
}

let identity: ClientIdentity | null = null;

export function clientIdentity(): ClientIdentity {
  if (identity === null) {
    const nav = (globalThis as { navigator?: { userAgent?: string } }).navigator;
    identity = {
      client: CLIENT_NAME,
      device: deviceName(nav?.userAgent, Device.deviceName),
      deviceId: deviceIdFrom(storage),
      version: Constants.nativeAppVersion || FALLBACK_VERSION,
    };
  }
  return identity;
}

const quoted = (value: string) => `"${encodeURIComponent(value)}"`;

export function buildAuthHeader(id: ClientIdentity, token?: string | null): string {
  const parts = [
    `Client=${quoted(id.client)}`,
    `Device=${quoted(id.device)}`,
    `DeviceId=${quoted(id.deviceId)}`,
    `Version=${quoted(id.version)}`,
  ];
  if (token) parts.push(`Token=${quoted(token)}`);
  return `MediaBrowser ${parts.join(', ')}`;
}
