// The installed extensions, their pages, and adding one by its address.
import { ExtensionsScreen } from '@/extensions/ExtensionsScreen';

export default ExtensionsScreen;
