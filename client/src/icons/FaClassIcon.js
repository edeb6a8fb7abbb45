// The UI kit's icon component for Font Awesome class texts, drawn as SVG by
// FaIcon. Keyed by the class text, so an icon whose class changes in place
// (a checkbox being ticked) is drawn anew.
import { defineComponent, h } from 'vue'
import { FontAwesomeIcon } from '@fortawesome/vue-fontawesome'
import { kitIconSpec } from './iconClass.js'

export const FaClassIcon = defineComponent({
  name: 'FaClassIcon',
  props: {
    icon: { type: [String, Array], default: '' },
    tag: { type: [String, Object], required: true },
  },
  setup(props) {
    return () => {
      const spec = Array.isArray(props.icon) ? props.icon : kitIconSpec(props.icon)
      const text = Array.isArray(props.icon) ? props.icon.join(' ') : props.icon
      return h(props.tag, { key: text }, spec ? [h(FontAwesomeIcon, { icon: spec, key: text })] : [])
    }
  },
})
