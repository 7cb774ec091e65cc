// The item detail screen. It shows the screen's name, "Item", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Item" />;
}
