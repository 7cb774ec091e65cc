export * from './tokens';
export * from './theme';
export * from './scale';
export * from './layout';
export * from './text';
export * from './color';
export * from './art';
export { AppThemeProvider } from './provider';
export { applyWebStyles } from './webStyles';
