export type { DetailBodyProps, DetailScaffoldProps, RoundAction } from './types';
export { DetailScaffold } from './DetailScaffold';
