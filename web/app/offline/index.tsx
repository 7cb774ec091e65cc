// The downloads screen as the sign-in screen opens it, with nobody signed in or the server away.
import { DownloadsScreen } from '@/downloads/DownloadsScreen';

export default DownloadsScreen;
