import { _api, addCollection, type IconifyJSON } from "iconify-icon";
import collections from "virtual:zelvo-icons";

// Registers the bundled icons with the <iconify-icon> element and turns its network loader off:
// an icon that is not bundled stays empty instead of being fetched.
export function registerIcons(): void {
  _api.setFetch(undefined as unknown as typeof fetch);
  for (const collection of collections as IconifyJSON[]) addCollection(collection);
}
