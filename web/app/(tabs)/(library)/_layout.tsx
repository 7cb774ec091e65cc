import { TabStack } from '../../../src/shell/TabStack';

export const unstable_settings = { anchor: 'libraries' };

export default TabStack;
