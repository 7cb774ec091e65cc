export type { DetailBodyProps, DetailScaffoldProps, RoundAction } from './types';
export { DetailScaffold } from './DetailScaffold';
export { DetailScreen } from './DetailScreen';
export { ItemActionSheet } from './ItemActionSheet';
export { ItemMenuHost } from './ItemMenuHost';
export { actionsFor, actionTitle, itemActions, registerBuiltinItemActions, type ItemAction, type ItemActionContext, type ItemApp } from './actions';
export { useItemActions } from './useItemActions';
