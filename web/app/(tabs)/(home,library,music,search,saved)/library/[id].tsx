// The screen of one library. It shows the screen's name, "Library", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Library" />;
}
