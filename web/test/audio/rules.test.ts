import { chapterEndAt, chapterMove, previousMove, type ChapterMove } from '@/audio/rules';
import type { Chapter } from '@/playback/timeline';

describe('previousMove', () => {
  it.each<[number, boolean, string]>([
    [2, true, 'previous'],
    [3, true, 'previous'],
    [3.01, true, 'restart'],
    [4, true, 'restart'],
    [2, false, 'restart'],
    [0, false, 'restart'],
  ])('%p s in, a previous entry: %p -> %p', (position, hasPrevious, expected) => {
    expect(previousMove(position, hasPrevious)).toBe(expected);
  });
});

describe('chapterMove', () => {
  const chapters: Chapter[] = [
    { name: 'One', start: 0 },
    { name: 'Two', start: 100 },
    { name: 'Three', start: 200 },
  ];
  const late: Chapter[] = [
    { name: 'Two', start: 50 },
    { name: 'Three', start: 90 },
  ];
  const seek = (to: number): ChapterMove => ({ kind: 'seek', to });

  it.each<[string, readonly Chapter[], number, 'back' | 'forward', ChapterMove]>([
    ['no chapters, back', [], 50, 'back', { kind: 'previous' }],
    ['no chapters, forward', [], 50, 'forward', { kind: 'next' }],
    ['forward within the first', chapters, 10, 'forward', seek(100)],
    ['forward exactly at a start', chapters, 100, 'forward', seek(200)],
    ['forward in the last', chapters, 250, 'forward', { kind: 'next' }],
    ['back, well into a chapter, restarts it', chapters, 150, 'back', seek(100)],
    ['back, 2 s into a chapter, the one before', chapters, 102, 'back', seek(0)],
    ['back, 3 s into a chapter, the one before', chapters, 103, 'back', seek(0)],
    ['back, 4 s into the last chapter, restarts it', chapters, 204, 'back', seek(200)],
    ['back, early in the first chapter, the previous entry', chapters, 2, 'back', { kind: 'previous' }],
    ['back, well into the first chapter, restarts it', chapters, 40, 'back', seek(0)],
    ['back, before the first chapter starts', late, 20, 'back', { kind: 'previous' }],
    ['forward, before the first chapter starts', late, 20, 'forward', seek(50)],
  ])('%s', (_name, list, position, direction, expected) => {
    expect(chapterMove(list, position, direction)).toEqual(expected);
  });
});

describe('chapterEndAt', () => {
  const chapters: Chapter[] = [
    { name: 'One', start: 0 },
    { name: 'Two', start: 100 },
  ];
  it.each<[readonly Chapter[], number, number | null]>([
    [chapters, 0, 100],
    [chapters, 99.9, 100],
    [chapters, 100, null],
    [[], 10, null],
  ])('%#', (list, position, expected) => {
    expect(chapterEndAt(list, position)).toBe(expected);
  });
});
