export { Icon, type IconName, type IconProps } from './Icon';
export { ICONS } from './icons';
export { Touchable, type TouchableKind, type TouchableProps, type TouchableState } from './Touchable';
export { Button, type ButtonProps, type ButtonVariant } from './Button';
export { toast, toastDuration, useToastStore, type Toast, type ToastOptions } from './toast';
export { ToastHost } from './ToastHost';
export { Glass } from './Glass';
export { focusFromKeyboard, useFocusFromKeyboard } from './focus';
export { useReducedMotion } from './motion';
