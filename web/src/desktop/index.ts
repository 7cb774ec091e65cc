// Native glue of the desktop application. Import from here, not from the files inside.
export * from './shell';
