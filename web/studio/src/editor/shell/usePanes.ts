// The project page's panes as the person switches and sizes them: the switches (kept between visits
// where layout.ts says), the layout they give at the page's size, and the switch lists of the title
// bar's menu and the viewer's header. Turning on assets or layers turns the inspector off when it
// would crowd the row.
//
//   const panes = usePanes({ t, panel, width: row.w, height: main.h, windowHeight, selectionEmpty, contentHeight });
//   panes.layout.timeline.shown;   panes.setSwitches((s) => ({ ...s, assetsWidth: 320 }));

import { useState } from 'react';
import { Layers, PanelLeft, PanelRight } from 'lucide-react';
import type { PanelState } from '../../lib/host';
import { crowdsInspector, defaultSwitches, paneLayout, storeSwitch, type Switches } from './layout';
import type { LayoutSwitch } from './TitleBar';
import type { ViewerSwitch } from '../viewer/Viewer';
import type { Words } from '../../lib/words';

type Pane = 'assetsOn' | 'layersOn' | 'timelineOn' | 'inspectorOn';

export function usePanes(o: {
  t: Words; panel: PanelState; width: number; height: number; windowHeight: number; selectionEmpty: boolean; contentHeight: number;
}) {
  const { t, panel } = o;
  const [switches, setSwitches] = useState<Switches>(defaultSwitches);
  const layoutInput = {
    ...switches, width: o.width, height: o.height, windowHeight: o.windowHeight,
    selectionEmpty: o.selectionEmpty,
    assetsHosted: Boolean(panel.assets && panel.open),
    contentHeight: o.contentHeight,
  };
  const layout = paneLayout(layoutInput);

  const setSwitch = (k: Pane, on: boolean) => {
    setSwitches((s) => {
      const next = { ...s, [k]: on };
      if (on && (k === 'assetsOn' || k === 'layersOn') && crowdsInspector({ ...layoutInput, ...s }, k === 'assetsOn' ? 'assets' : 'layers')) {
        next.inspectorOn = false;
      }
      return next;
    });
    if (k !== 'inspectorOn') storeSwitch(k, on);
  };
  const flip = (k: Pane) => () => setSwitch(k, !switches[k]);
  const menuSwitches: LayoutSwitch[] = [
    ...(panel ? [{ key: 'chat', label: panel.label, on: panel.open, toggle: () => panel.setOpen(!panel.open) }] : []),
    ...(panel.assets ? [] : [{ key: 'assets', label: t('editor.assets'), on: switches.assetsOn, toggle: flip('assetsOn') }]),
    { key: 'layers', label: t('editor.layers'), on: switches.layersOn, toggle: flip('layersOn') },
    { key: 'timeline', label: t('editor.timeline'), on: switches.timelineOn, toggle: flip('timelineOn') },
    { key: 'inspector', label: t('editor.inspector'), on: switches.inspectorOn, toggle: flip('inspectorOn') },
  ];
  const viewerSwitches: ViewerSwitch[] = [
    ...(panel.assets && panel.open ? [] : [{ key: 'assets', icon: PanelLeft, label: t('editor.assets'), on: switches.assetsOn, toggle: flip('assetsOn') }]),
    { key: 'layers', icon: Layers, label: t(switches.layersOn ? 'layers.hide' : 'layers.show'), on: switches.layersOn, toggle: flip('layersOn') },
    { key: 'inspector', icon: PanelRight, label: t('editor.inspector'), on: switches.inspectorOn, toggle: flip('inspectorOn') },
  ];
  return { switches, setSwitches, layout, menuSwitches, viewerSwitches };
}
