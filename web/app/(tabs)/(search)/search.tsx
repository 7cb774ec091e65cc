// The search screen. It shows the screen's name, "Search", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Search" />;
}
