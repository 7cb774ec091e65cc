// The screen of one genre. It shows the screen's name, "Genre", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Genre" />;
}
