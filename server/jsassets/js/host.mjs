// The host flag's three pieces. The engine takes each literal verbatim (no escapes, no placeholders
// evaluated but the two inside HOST_FLAG), so none of them may hold a backtick or a backslash; read
// as a module here, HOST_FLAG evaluates to the very same text the engine composes.

// Media seeks land one millisecond inside the frame their time names: a seek to a frame boundary
// would otherwise show the previous frame about a third of the time.
export const SEEK_INSIDE_FRAME = `(function(){if(typeof HTMLMediaElement==='undefined')return;var p=HTMLMediaElement.prototype;var d=Object.getOwnPropertyDescriptor(p,'currentTime');if(!d||!d.set||d.set.__film)return;var get=d.get,set=d.set;var s=function(v){set.call(this,Number(v)+0.001)};s.__film=true;Object.defineProperty(p,'currentTime',{configurable:true,enumerable:true,get:function(){return get.call(this)},set:s})})();`;

// The film clock: once the host names a frame time, every clock a page can read says that time, and
// Math.random restarts from a seed of it, so the same time draws the same picture.
export const FILM_CLOCK = `(function(){var h=window.filmHost;if(!h||h.time)return;var realNow=performance.now.bind(performance);var RealDate=Date;var realRaf=window.requestAnimationFrame.bind(window);h.now=realNow;var EPOCH=1767225600000;var ft=null;var seed=0x2545f491;performance.now=function(){return ft===null?realNow():ft};function FilmDate(y,mo,d,hh,mi,s,ms){var a=Array.prototype.slice.call(arguments);if(!new.target){return ft===null?RealDate():new RealDate(EPOCH+ft).toString()}if(a.length===0&&ft!==null){return Reflect.construct(RealDate,[EPOCH+ft],new.target)}return Reflect.construct(RealDate,a,new.target)}FilmDate.prototype=RealDate.prototype;FilmDate.now=function(){return ft===null?RealDate.now():EPOCH+ft};FilmDate.parse=RealDate.parse;FilmDate.UTC=RealDate.UTC;window.Date=FilmDate;window.requestAnimationFrame=function(cb){return realRaf(function(ts){cb(ft===null?ts:ft)})};Math.random=function(){seed=(seed+0x6d2b79f5)|0;var x=Math.imul(seed^(seed>>>15),seed|1);x=(x+Math.imul(x^(x>>>7),x|61))^x;return((x^(x>>>14))>>>0)/4294967296};h.time=function(t){t=Number(t);ft=t*1000;seed=((Math.round(t*1000000)>>>0)^0x2545f491)|0};var taken=new WeakSet();h.settle=function(t){if(typeof document.getAnimations!=='function')return;var ms=Number(t)*1000;var list=document.getAnimations();for(var i=0;i<list.length;i++){var a=list[i];if(typeof CSSTransition!=='undefined'&&a instanceof CSSTransition){try{a.finish()}catch(e){}continue}if(!taken.has(a)){if(a.playState==='paused'||a.playState==='idle')continue;taken.add(a)}try{a.pause();a.currentTime=ms}catch(e){}}}})();`;

// The whole flag as a page runs it: the marker first, since the clock installs itself only on a
// window.filmHost that exists.
export const HOST_FLAG = `window.filmHost={version:'0.1',name:'film'};${SEEK_INSIDE_FRAME}${FILM_CLOCK}`;
