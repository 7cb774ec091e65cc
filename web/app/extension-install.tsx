// What the extensions at the addresses asked for ask of the user, before they are added.
import { InstallScreen } from '@/extensions/InstallScreen';

export default InstallScreen;
