// Native glue of the desktop application. Import from here, not from the files inside.
export * from './contract';
export * from './shell';
export * from './mediaSession';
export * from './popupMenu';
