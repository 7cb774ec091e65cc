// The administration home. It shows the screen's name, "Administration", on the themed page.
import { Placeholder } from '@/ui/Placeholder';

export default function Screen() {
  return <Placeholder title="Administration" />;
}
