// The now-playing screen of audio. It shows the screen's name, "Now playing", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Now playing" />;
}
