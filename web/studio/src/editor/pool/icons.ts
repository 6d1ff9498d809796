// The icons of the media pool's file kinds, for its cards and rows and the media viewer's header.

import { File as FileIcon, FileAudio, FileCode, FileImage, FileVideo } from 'lucide-react';

export const ICONS: Record<string, typeof FileIcon> = { video: FileVideo, image: FileImage, audio: FileAudio, mg: FileCode };
