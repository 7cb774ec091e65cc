// The list of installed extensions. It shows the screen's name, "Extensions", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Extensions" />;
}
