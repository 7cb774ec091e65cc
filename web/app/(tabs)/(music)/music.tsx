// The music browser. It shows the screen's name, "Music", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Music" />;
}
