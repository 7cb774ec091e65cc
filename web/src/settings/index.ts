export * from './appearance';
export * from './playback';
export * from './kit';
