// Reading a server log in ranged chunks and searching its lines. The viewer's state grows chunk
// by chunk: the complete lines so far, the start of a line the last chunk cut, the bytes read and
// the file's size once a server names it.
import type { LogAnswer } from './client';
import { LOG_CHUNK_BYTES, MAX_SEARCH_MATCHES } from './constants';

export interface LogState {
  lines: string[];
  carry: string;
  loaded: number;
  total: number | null;
  done: boolean;
}

export const EMPTY_LOG: LogState = { lines: [], carry: '', loaded: 0, total: null, done: false };

/** The byte range to read next, or none once a known size is reached. */
export function nextLogRange(loaded: number, total: number | null): { start: number; end: number } | null {
  if (total !== null && loaded >= total) return null;
  const end = loaded + LOG_CHUNK_BYTES - 1;
  return { start: loaded, end: total === null ? end : Math.min(end, total - 1) };
}

export interface LogChunk {
  text: string;
  total: number | null;
  done: boolean;
  /** The bytes this chunk covers. */
  count: number;
}

const CONTENT_RANGE = /^bytes (\d+)-(\d+)\/(\d+|\*)$/i;

/**
 * What one answer holds: a 206 with a readable Content-Range is that part of the file; anything
 * else is the whole file (a server that ignores the range, or one whose range header the page
 * may not read).
 */
export function readLogAnswer(answer: LogAnswer): LogChunk {
  const range = answer.status === 206 && answer.contentRange ? CONTENT_RANGE.exec(answer.contentRange.trim()) : null;
  if (range) {
    const start = Number(range[1]);
    const end = Number(range[2]);
    const total = range[3] === '*' ? null : Number(range[3]);
    return { text: answer.text, total, done: total !== null && end === total - 1, count: end - start + 1 };
  }
  return { text: answer.text, total: answer.text.length, done: true, count: answer.text.length };
}

/** The state after one more chunk: its lines added, a cut line carried on, the bytes counted. */
export function appendLogChunk(state: LogState, chunk: LogChunk): LogState {
  const pieces = (state.carry + chunk.text).replace(/\r\n/g, '\n').split('\n');
  // A chunk of nothing ends the file too: a server can answer past the end with nothing.
  const done = chunk.done || chunk.count === 0;
  let carry = '';
  if (!done) carry = pieces.pop() ?? '';
  else if (pieces.length > 0 && pieces[pieces.length - 1] === '') pieces.pop();
  return {
    lines: state.lines.concat(pieces),
    carry,
    loaded: state.loaded + chunk.count,
    total: chunk.total ?? state.total,
    done,
  };
}

/** The numbers (0-based) of the first matching lines; the search ignores case and outer blanks. */
export function searchLines(lines: readonly string[], search: string): number[] {
  const wanted = search.trim().toLowerCase();
  const found: number[] = [];
  if (wanted === '') return found;
  for (let i = 0; i < lines.length && found.length < MAX_SEARCH_MATCHES; i++) {
    if (lines[i].toLowerCase().includes(wanted)) found.push(i);
  }
  return found;
}

export type LogLevel = 'error' | 'warning' | null;

export function logLineLevel(line: string): LogLevel {
  if (/\[(ERR|FTL|CRT)\]/.test(line)) return 'error';
  if (line.includes('[WRN]')) return 'warning';
  return null;
}
