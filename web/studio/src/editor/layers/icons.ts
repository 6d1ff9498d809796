// The icons of a page's layer kinds, for the layers pane's rows and the inspector's header.

import { Folder, Image, Shapes, Square, Type } from 'lucide-react';

/** A layer's kind as an icon, here and in the inspector's header. */
export const LAYER_ICONS: Record<string, typeof Type> = { text: Type, image: Image, shape: Shapes, box: Square, group: Folder };
