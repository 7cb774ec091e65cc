import { TabStack } from '../../../src/shell/TabStack';

export const unstable_settings = { anchor: 'music' };

export default TabStack;
