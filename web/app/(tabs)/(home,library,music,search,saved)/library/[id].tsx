import { LibraryBrowser } from '@/library/LibraryBrowser';

export default LibraryBrowser;
