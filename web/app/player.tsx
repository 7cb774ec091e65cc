// The full-screen video player. It shows the screen's name, "Player", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Player" />;
}
