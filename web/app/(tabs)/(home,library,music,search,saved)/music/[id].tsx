// The screen of one music library. It shows the screen's name, "Music library", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Music library" />;
}
