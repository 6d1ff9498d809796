// The outside agent at work on a project (an MCP client's tool calls under way), as the studio tells
// it now, whenever it changes and again after the project's socket came back. The assistant panel's
// header and the title bar both show it.
//
//   const outside = useOutsideAgent(client);   // {busy, name}

import { useEffect, useState } from 'react';
import type { AssistantClient, OutsideAgent } from './client';

export function useOutsideAgent(client: Pick<AssistantClient, 'outsideAgent' | 'onOutsideAgent' | 'onBack'>): OutsideAgent {
  const [agent, setAgent] = useState<OutsideAgent>({ busy: false, name: '' });
  useEffect(() => {
    let live = true;
    const ask = () => { client.outsideAgent().then((a) => { if (live) setAgent(a); }, () => {}); };
    ask();
    const offs = [client.onOutsideAgent(setAgent), client.onBack(ask)];
    return () => { live = false; for (const off of offs) off(); };
  }, [client]);
  return agent;
}
